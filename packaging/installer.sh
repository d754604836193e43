#!/usr/bin/env bash
# `make install` and `make uninstall`. An install records every file it puts in place
# (full path, DESTDIR included, with its SHA-256) and every folder it has to make;
# uninstall removes exactly those files, if they are still as installed, and then
# those folders, if they are empty. Nothing else is ever removed. The record is
# written before the files are copied, so that a failed install can be undone too.
#
# Usage: installer.sh install BUILD_DIR RECORD PREFIX [DESTDIR]
#        installer.sh uninstall RECORD [--prefix PREFIX] [--destdir DESTDIR]
#
# The record holds one entry a line: "destdir PATH", "prefix PATH", "file SHA256 PATH"
# and "dir PATH".
set -euo pipefail

fail() { echo "$command: $*" >&2; exit 1; }

# An absolute path without trailing slashes; a relative one is taken from here.
absolute() {
  local path=$1
  [[ $path == /* ]] || path=$PWD/$path
  while [[ $path == */ && $path != / ]]; do path=${path%/}; done
  printf '%s' "$path"
}

sha256() { sha256sum < "$1" | cut -d' ' -f1; }

recorded() { sed -n "s/^$1 //p" "$record"; }

install_build() {
  local build_dir=$1 prefix destdir=
  prefix=$(absolute "$2")
  [ -z "${3:-}" ] || destdir=$(absolute "$3")
  [ "$destdir" != / ] || destdir=
  case $prefix$destdir in *$'\n'*) fail "a path with a line break can't be recorded";; esac

  # Which files the install brings, learnt from a trial install into a scratch folder.
  # Global, for the trap that removes it when the script ends.
  trial=$(mktemp -d)
  trap 'rm -rf "$trial"' EXIT
  DESTDIR=$trial cmake --install "$build_dir" --prefix "$prefix" >/dev/null
  local files=()
  mapfile -t files < <(cd "$trial" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort)
  [ ${#files[@]} -gt 0 ] || fail "the build installs nothing"

  # The folders the install will make: those missing now on the way to each file.
  local -A made=()
  local file folder
  for file in "${files[@]}"; do
    folder=$(dirname "$destdir$file")
    while [ "$folder" != / ] && [ ! -e "$folder" ] && [ -z "${made[$folder]:-}" ]; do
      made[$folder]=1
      folder=$(dirname "$folder")
    done
  done
  # A repeated install into the same place keeps the folders the earlier one made.
  if [ -f "$record" ]; then
    if [ "$(recorded destdir)" = "$destdir" ] && [ "$(recorded prefix)" = "$prefix" ]; then
      while IFS= read -r folder; do
        [ -d "$folder" ] && made[$folder]=1
      done < <(recorded dir)
    else
      echo "$command: the install recorded before (DESTDIR='$(recorded destdir)'," \
           "PREFIX='$(recorded prefix)') is no longer recorded; its files stay" >&2
    fi
  fi

  # The trial's files are byte for byte those the install will put in place.
  {
    printf 'destdir %s\nprefix %s\n' "$destdir" "$prefix"
    for file in "${files[@]}"; do
      printf 'file %s %s\n' "$(sha256 "$trial$file")" "$destdir$file"
    done
    for folder in "${!made[@]}"; do printf 'dir %s\n' "$folder"; done | LC_ALL=C sort
  } > "$record.new"
  mv -f -- "$record.new" "$record"

  DESTDIR=$destdir cmake --install "$build_dir" --prefix "$prefix"
}

uninstall_recorded() {
  local given_prefix= given_destdir=
  while [ $# -gt 0 ]; do
    case $1 in
      --prefix) given_prefix=$(absolute "$2"); shift 2 ;;
      --destdir) given_destdir=$(absolute "$2"); [ "$given_destdir" != / ] || given_destdir=; shift 2 ;;
      *) fail "unknown argument '$1'" ;;
    esac
  done
  if [ ! -f "$record" ]; then
    echo "$command: no install from this tree is recorded; nothing removed"
    return
  fi
  local destdir prefix
  destdir=$(recorded destdir)
  prefix=$(recorded prefix)
  # Paths given now that differ from the recorded ones mean another install than
  # the recorded one: remove nothing rather than guess.
  if [ -n "$given_destdir" ] && [ "$given_destdir" != "$destdir" ]; then
    fail "the last install used DESTDIR='$destdir', not '$given_destdir'; nothing removed"
  fi
  if [ -n "$given_prefix" ] && [ "$given_prefix" != "$prefix" ]; then
    fail "the last install used PREFIX='$prefix', not '$given_prefix'; nothing removed"
  fi

  local failed=0 removed=0 hash path actual
  while read -r hash path; do
    # A record edited by hand may name anything: touch only what lies in the stage.
    if [[ $path != "$destdir$prefix"/* || $path == */../* ]]; then
      echo "$command: $path lies outside $destdir$prefix, left in place" >&2
      failed=1
    elif [ ! -e "$path" ] && [ ! -L "$path" ]; then
      echo "already gone: $path"
    elif [ -L "$path" ] || [ ! -f "$path" ]; then
      echo "no longer the installed file, left in place: $path"
    elif ! actual=$(sha256 "$path" 2>/dev/null); then
      echo "$command: can't read $path" >&2
      failed=1
    elif [ "$actual" != "$hash" ]; then
      echo "changed since the install, left in place: $path"
    elif rm -f -- "$path"; then
      echo "removed $path"
      removed=$((removed + 1))
    else
      failed=1
    fi
  done < <(recorded file)
  # Deepest first, so that a folder is empty by the time its turn comes.
  local folder
  while IFS= read -r folder; do
    [ -d "$folder" ] || continue
    if [ -n "$destdir" ] && [[ $folder != "$destdir" && $folder != "$destdir"/* ]]; then
      echo "$command: $folder/ lies outside $destdir, left in place" >&2
      failed=1
    elif [ -n "$(ls -A -- "$folder" 2>/dev/null)" ]; then
      echo "not empty, left in place: $folder/"
    elif rmdir -- "$folder"; then
      echo "removed $folder/"
    else
      failed=1
    fi
  done < <(recorded dir | LC_ALL=C sort -r)
  # Kept after a failure, so that the uninstall can be run again.
  [ $failed -eq 0 ] || fail "not everything could be removed; the record is kept"
  rm -f -- "$record"
  echo "$command: removed $removed files of the install recorded here"
}

command=${1:-}
case $command in
  install) [ $# -ge 4 ] || fail "usage: installer.sh install BUILD_DIR RECORD PREFIX [DESTDIR]"
           record=$3; install_build "$2" "$4" "${5:-}" ;;
  uninstall) [ $# -ge 2 ] || fail "usage: installer.sh uninstall RECORD [--prefix P] [--destdir D]"
             record=$2; shift 2; uninstall_recorded "$@" ;;
  *) command=installer.sh; fail "usage: installer.sh install|uninstall ..." ;;
esac

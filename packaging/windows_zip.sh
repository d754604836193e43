#!/usr/bin/env bash
# Packs tovrek.exe with the README, the licence and the manual as text into a zip for
# Windows users, the same bytes from every build of one commit.
# Usage: windows_zip.sh SOURCE_DIR BUILD_DIR (the build of `make windows`)
#
# The text files get CR LF line ends: Notepad before Windows 10 1809 shows a file with
# LF alone as one long line, and every Windows editor reads CR LF. They stay UTF-8.
# Every entry has the time of the last commit (SOURCE_DATE_EPOCH when the caller sets
# one; outside a checkout of its own, the Debian changelog's date), fixed modes, and
# no extra fields (zip -X: no Unix times, owners or groups); entries are in byte order
# of their names.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
exe=$build_dir/tovrek.exe
[ -f "$exe" ] || { echo "windows_zip.sh: no $exe; run make windows first" >&2; exit 1; }
for tool in zip groff; do
  command -v "$tool" >/dev/null || {
    echo "windows_zip.sh: $tool is not installed; see README, prerequisites" >&2; exit 1; }
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[ -n "$version" ] || { echo "windows_zip.sh: no version in $build_dir/CMakeCache.txt" >&2; exit 1; }

epoch=${SOURCE_DATE_EPOCH:-}
if [ -z "$epoch" ]; then
  # Only a checkout of its own counts: sources unpacked inside another repository
  # would take that one's time.
  top=$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null || true)
  if [ "$top" = "$source_dir" ]; then
    epoch=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || true)
  fi
fi
if ! [[ $epoch =~ ^[0-9]+$ ]]; then
  changelog_date=$(sed -n 's/^ -- .*>  //p' "$source_dir/packaging/changelog.in")
  epoch=$(date -u -d "$changelog_date" +%s)
fi

zip_file=$build_dir/tovrek-$version-windows-x64.zip
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
crlf() { sed 's/\r$//; s/$/\r/'; }
cp "$exe" "$stage/tovrek.exe"
crlf <"$source_dir/README.md" >"$stage/README.txt"
crlf <"$source_dir/LICENSE" >"$stage/LICENSE.txt"
# The manual as plain text: no bold or underline by overstriking, no escape sequences.
groff -man -t -Tutf8 -P -cbou "$source_dir/doc/tovrek.1" 2>"$stage/groff.log" | crlf >"$stage/tovrek.txt"
if [ -s "$stage/groff.log" ]; then cat "$stage/groff.log" >&2; exit 1; fi
rm "$stage/groff.log"

chmod 0644 "$stage"/*.txt
chmod 0755 "$stage/tovrek.exe"
# zip stores local time: UTC here, so the stamp is the same in every time zone.
TZ=UTC0 touch -d "@$epoch" "$stage"/*
rm -f "$zip_file"
(cd "$stage" && LC_ALL=C ls | TZ=UTC0 zip -q -X -D -9 "$zip_file" -@)
echo "$zip_file"

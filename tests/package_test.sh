#!/usr/bin/env bash
# Builds the Debian package from the build and checks what Debian asks of it: a
# stripped binary, a gzipped manual page, copyright and changelog, a real maintainer,
# section and priority; then lints it with lintian, when it is installed.
# The copyright file is in Debian's machine-readable form, under the Expat licence,
# with the very terms of the LICENSE file.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build_dir=$1
source_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log"; exit 1; }
deb=$(echo "$scratch"/*.deb)
[ -f "$deb" ] || { echo "no package made"; exit 1; }

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for path in ./usr/bin/tovrek ./usr/share/man/man1/tovrek.1.gz \
            ./usr/share/doc/tovrek/copyright ./usr/share/doc/tovrek/changelog.Debian.gz; do
  grep -qx -- "$path" <<<"$contents" || fail "$path is not in the package"
done
grep -q '\.1$' <<<"$contents" && fail "a manual page is not gzipped"

dpkg-deb -x "$deb" "$scratch/root"
sections=$(readelf -S -W "$scratch/root/usr/bin/tovrek")
for section in .symtab .debug_info .comment; do
  grep -qF " $section " <<<"$sections" && fail "the binary keeps its $section section"
done
gzip -t "$scratch/root/usr/share/doc/tovrek/changelog.Debian.gz" || fail "changelog not gzip"

copyright=$scratch/root/usr/share/doc/tovrek/copyright
head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
grep -qx 'License: Expat' "$copyright" || fail "copyright names no Expat licence"
# The licence paragraph's text, its " ." lines empty, against LICENSE after its
# copyright line.
terms=$(awk '/^License: Expat$/ {n++} n == 2 && /^ / {print}' "$copyright" | sed 's/^ //; s/^\.$//')
[ -n "$terms" ] && [ "$terms" = "$(sed -n '5,$p' "$source_dir/LICENSE")" ] ||
  fail "the licence terms in copyright are not those of LICENSE"

maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer == *@* && $maintainer != *@localhost* ]] || fail "maintainer '$maintainer'"
[ -n "$(dpkg-deb -f "$deb" Section)" ] || fail "no section"
[ -n "$(dpkg-deb -f "$deb" Priority)" ] || fail "no priority"
changelog=$(gzip -dc "$scratch/root/usr/share/doc/tovrek/changelog.Debian.gz")
[[ $changelog == "tovrek ($(dpkg-deb -f "$deb" Version))"* ]] ||
  fail "the changelog's first entry is not this version"

if command -v lintian >/dev/null; then
  # Errors and warnings fail; informational tags are only shown.
  status=0
  lint=$(lintian --display-info --fail-on error,warning "$deb" 2>&1) || status=$?
  grep -v "running with root privileges" <<<"$lint" || true
  [ $status -eq 0 ] || fail "lintian"
else
  echo "lintian is not installed; the package is not linted (see README, prerequisites)"
fi

[ $failures -eq 0 ] || exit 1
echo "package checked"

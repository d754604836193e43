#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR, checks every file is where it belongs,
# and lints the manual page. Usage: install_test.sh BUILD_DIR
set -euo pipefail
build_dir=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build_dir" --prefix /usr >/dev/null
test -x "$stage/usr/bin/tovrek" || { echo "binary missing"; exit 1; }
test -x "$stage/usr/bin/tovrek-utf8" || { echo "companion missing"; exit 1; }
test -f "$stage/usr/share/man/man1/tovrek.1" || { echo "manual page missing"; exit 1; }
installed=$(cd "$stage" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
expected="./usr/bin/tovrek ./usr/bin/tovrek-utf8 ./usr/share/man/man1/tovrek-utf8.1 ./usr/share/man/man1/tovrek.1 "
[ "$installed" = "$expected" ] || {
  echo "unexpected files installed: $installed"; exit 1; }

for page in tovrek.1 tovrek-utf8.1; do
  lint=$(groff -man -t -ww -z "$stage/usr/share/man/man1/$page" 2>&1)
  [ -z "$lint" ] || { echo "manual page $page lint:"; echo "$lint"; exit 1; }
done
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES NOTES; do
  grep -q "^\.SH \"\?$section\"\?$" "$stage/usr/share/man/man1/tovrek.1" || {
    echo "manual page lacks $section"; exit 1; }
done
echo "installed and linted"

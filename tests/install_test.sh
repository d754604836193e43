#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR, checks every file is where it belongs,
# and lints the manual page. Usage: install_test.sh BUILD_DIR
set -euo pipefail
build_dir=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build_dir" --prefix /usr >/dev/null
test -x "$stage/usr/bin/tovrek" || { echo "binary missing"; exit 1; }
test -f "$stage/usr/share/man/man1/tovrek.1" || { echo "manual page missing"; exit 1; }
installed=$(cd "$stage" && find . -type f | sort | tr '\n' ' ')
[ "$installed" = "./usr/bin/tovrek ./usr/share/man/man1/tovrek.1 " ] || {
  echo "unexpected files installed: $installed"; exit 1; }

lint=$(groff -man -t -ww -z "$stage/usr/share/man/man1/tovrek.1" 2>&1)
[ -z "$lint" ] || { echo "manual page lint:"; echo "$lint"; exit 1; }
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES NOTES; do
  grep -q "^\.SH \"\?$section\"\?$" "$stage/usr/share/man/man1/tovrek.1" || {
    echo "manual page lacks $section"; exit 1; }
done
echo "installed and linted"

#!/usr/bin/env bash
# Install and uninstall through packaging/installer.sh, as `make install` and
# `make uninstall` run it: the uninstall removes exactly what the install recorded,
# at the paths it used, and never a file outside them.
# Usage: uninstall_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build_dir=$1
source_dir=$2
installer() { bash "$source_dir/packaging/installer.sh" "$@"; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
record=$scratch/record
failures=0
check() {  # check WHAT COMMAND...: counts a failure when the command fails
  local what=$1
  shift
  if ! "$@"; then echo "FAILED: $what"; failures=$((failures + 1)); fi
}
fails() { ! "$@" >/dev/null 2>&1; }  # the command fails, its output dropped
tree() { (cd "$1" && find . | LC_ALL=C sort); }

# With nothing recorded, uninstall says so and removes nothing.
out=$(installer uninstall "$record")
check "says that nothing is recorded" grep -q "nothing removed" <<<"$out"

# A file at the unstaged path, as a package would have put it there: staged install
# and uninstall must leave it alone.
outside=$scratch/root/usr
mkdir -p "$outside/bin"
echo "the package's tovrek" > "$outside/bin/tovrek"
stage=$scratch/stage
installer install "$build_dir" "$record" "$outside" "$stage" >/dev/null
check "binary staged" test -x "$stage$outside/bin/tovrek"
check "manual page staged" test -f "$stage$outside/share/man/man1/tovrek.1"
check "another DESTDIR is refused" fails installer uninstall "$record" --destdir "$scratch/elsewhere"
check "another PREFIX is refused" fails installer uninstall "$record" --prefix /usr/local
check "a refused uninstall removes nothing" test -x "$stage$outside/bin/tovrek"
installer uninstall "$record" --destdir "$stage" --prefix "$outside" >/dev/null
check "the stage and every folder the install made are gone" test ! -e "$stage"
check "the file outside the stage is untouched" \
  test "$(cat "$outside/bin/tovrek")" = "the package's tovrek"
check "the record is gone" test ! -e "$record"

# Folders that were there before stay, even when empty; a file changed since the
# install stays, and so does a file the install did not put there.
mkdir -p "$stage/usr/share/man/man1"
echo "other" > "$stage/usr/share/man/man1/other.1"
mkdir -p "$stage/usr/lib"
before=$(tree "$stage")
installer install "$build_dir" "$record" /usr "$stage" >/dev/null
echo "edited" >> "$stage/usr/share/man/man1/tovrek.1"
out=$(installer uninstall "$record")
check "the changed page is reported" grep -q "changed since the install" <<<"$out"
check "the changed page stays" grep -q edited "$stage/usr/share/man/man1/tovrek.1"
rm "$stage/usr/share/man/man1/tovrek.1"
check "all else is as before the install" test "$(tree "$stage")" = "$before"

# A record that names a file outside its stage (edited by hand) removes nothing there.
installer install "$build_dir" "$record" /usr "$stage" >/dev/null
sed -i "s|^file \([0-9a-f]*\) $stage/usr/bin/tovrek|file \1 $outside/bin/tovrek|" "$record"
check "a record pointing outside fails" fails installer uninstall "$record"
check "the file outside stays" test "$(cat "$outside/bin/tovrek")" = "the package's tovrek"

[ $failures -eq 0 ] || exit 1
echo "uninstall removed exactly what was installed"

#!/usr/bin/env bash
# `make package-windows` in two copies of the same commit, in folders of different
# names and depths under different umasks, must give the same zip; its entries are the
# four files in byte order, each with the commit's time, a fixed mode and no extra
# field, the texts with CR LF line ends and the manual without overstrikes or escapes,
# and tovrek.exe is the build's without a link time in its header.
# Skips (status 77, with a line saying so) where mingw-w64 is missing.
# Usage: windows_package_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "SKIPPED: needs mingw-w64 (x86_64-w64-mingw32-g++-posix) to build tovrek.exe"; exit 77
fi
for tool in git zip unzip groff; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed; see README, prerequisites"; exit 1; }
done
source "$(dirname "$0")/support/commit_copies.sh"
# Odd outside a checkout, as a commit's time may be: the zip's times have 2 s steps.
make_commit_copies "$source_dir" 1797940801
build_copy "$one" 022 make package-windows
build_copy "$two" 077 make package-windows
zips=("$one"/build-windows/tovrek-*-windows-x64.zip "$two"/build-windows/tovrek-*-windows-x64.zip)
[ -f "${zips[0]}" ] && [ -f "${zips[1]}" ] || { echo "no zip made"; exit 1; }

cmp "${zips[0]}" "${zips[1]}" || fail "the two zips differ"
zip=${zips[0]}

# Name, mode and time of each entry, in the order stored; a zip keeps local time in
# steps of 2 s (zip rounds an odd second up), which unzip shows in UTC here.
entries=$(TZ=UTC0 zipinfo -T "$zip" | awk '$1 ~ /^[-d]/ {print $1, $7, $8}')
stamp=$(TZ=UTC0 date -u -d "@$(((epoch + 1) / 2 * 2))" +%Y%m%d.%H%M%S)
want="-rw-r--r-- $stamp LICENSE.txt
-rw-r--r-- $stamp README.txt
-rwxr-xr-x $stamp tovrek.exe
-rw-r--r-- $stamp tovrek.txt"
[ "$entries" = "$want" ] || fail "entries (mode, time, name):
$entries
not
$want"
extra=$(zipinfo -v "$zip" | grep 'length of extra field' | grep -v ': *0 bytes' || true)
[ -z "$extra" ] || fail "entries with extra fields: $extra"

mkdir "$scratch/unpacked"
unzip -q "$zip" -d "$scratch/unpacked"
cd "$scratch/unpacked"
for text in LICENSE.txt README.txt tovrek.txt; do
  [ -s "$text" ] || fail "$text is empty"
  # Every line ends with CR LF, and no CR stands anywhere else.
  [ "$(tr -cd '\n' <"$text" | wc -c)" -eq "$(grep -c $'\r$' "$text")" ] || fail "$text: a line without CR LF"
  [ "$(tr -cd '\r' <"$text" | wc -c)" -eq "$(tr -cd '\n' <"$text" | wc -c)" ] || fail "$text: a CR inside a line"
done
cmp <(tr -d '\r' <README.txt) "$one/README.md" || fail "README.txt is not the README"
cmp <(tr -d '\r' <LICENSE.txt) "$one/LICENSE" || fail "LICENSE.txt is not the licence"
# Plain text: no escape sequences, no backspace overstrikes, no other control bytes.
LC_ALL=C grep -q $'[\x01-\x09\x0b\x0c\x0e-\x1f\x7f]' tovrek.txt && fail "control bytes in tovrek.txt"
for heading in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" WINDOWS; do
  grep -qx "$heading"$'\r' tovrek.txt || fail "tovrek.txt has no $heading section"
done
grep -qF 'Tast J for at fortsætte' tovrek.txt || fail "tovrek.txt lacks the prompt in UTF-8"

cmp tovrek.exe "$one/build-windows/tovrek.exe" || fail "tovrek.exe is not the build's"
# The PE header's link time (4 bytes at e_lfanew + 8) is zero.
pe=$(od -An -tu4 -j60 -N4 tovrek.exe | tr -d ' ')
[ "$(od -An -tx1 -j$((pe + 8)) -N4 tovrek.exe | tr -d ' ')" = 00000000 ] || fail "tovrek.exe has a link time"
[ "$(od -An -c -j"$pe" -N4 tovrek.exe | tr -d ' ')" = 'PE\0\0' ] || fail "tovrek.exe is no PE file"

[ $failures -eq 0 ] || exit 1
echo "the zip is the same from both folders: $(sha256sum <"$zip" | cut -c1-16)"

#!/usr/bin/env bash
# The table of check sites in README.md and doc/tovrek.1 is made from
# driver/checksites.h: `check` fails, with the difference, when either document's
# table is not the one the header gives; `update` writes it into both.
# The table stands between a begin and an end marker line in each document.
# Usage: site_table.sh check|update TOVREK_SITE_TABLE SOURCE_DIR
set -euo pipefail
mode=$1
program=$2
source_dir=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
# splice DOCUMENT FORM BEGIN END: the document with the generated table between the
# markers, to standard output.
splice() {
  local document=$1 form=$2 begin=$3 end=$4
  [ "$(grep -cxF -- "$begin" "$document")" -eq 1 ] && [ "$(grep -cxF -- "$end" "$document")" -eq 1 ] || {
    echo "$document: needs one line '$begin' and one line '$end'" >&2; return 1; }
  "$program" "$form" >"$scratch/table"
  # Through the environment: awk would read the backslash of a -v value as an escape.
  BEGIN_LINE=$begin END_LINE=$end TABLE=$scratch/table awk '
    $0 == ENVIRON["BEGIN_LINE"] {
      print; while ((getline line < ENVIRON["TABLE"]) > 0) print line; skipping = 1; next }
    $0 == ENVIRON["END_LINE"] { skipping = 0 }
    !skipping { print }' "$document"
}

for entry in "README.md markdown" "doc/tovrek.1 man"; do
  read -r document form <<<"$entry"
  if [ "$form" = man ]; then
    begin='.\" Check sites: made from driver/checksites.h by `make site-table`.'
    end='.\" End of the check sites.'
  else
    begin='<!-- Check sites: made from driver/checksites.h by `make site-table`. -->'
    end='<!-- End of the check sites. -->'
  fi
  splice "$source_dir/$document" "$form" "$begin" "$end" >"$scratch/new"
  if [ "$mode" = update ]; then
    cmp -s "$scratch/new" "$source_dir/$document" || { cp "$scratch/new" "$source_dir/$document"; echo "updated $document"; }
  elif ! diff -u "$source_dir/$document" "$scratch/new"; then
    echo "FAILED: the check-site table in $document is not that of driver/checksites.h;"
    echo "        \`make site-table\` writes it (the lines marked + above)"
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ]

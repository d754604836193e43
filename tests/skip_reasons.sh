#!/usr/bin/env bash
# After ctest: names every test that skipped in the last run of BUILD_DIR, with the
# reason it gave (googletest's, or a shell test's own line), since ctest's own summary
# lists skipped tests without one.
# Usage: skip_reasons.sh BUILD_DIR
set -euo pipefail
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
# A shell test that skips says why in a line of its own that begins "SKIPPED: ".
awk '
  /^[0-9]+\/[0-9]+ Testing: / { script = $3 }
  /^SKIPPED: / { lines[++count] = "  " script ": " substr($0, 10); next }
  /^\[ RUN      \] / { test = $4 }
  /: Skipped$/ { reading = 1; reason = ""; next }
  reading && /^\[  SKIPPED \] / {
    reading = 0; lines[++count] = "  " test ": " (reason == "" ? "(no reason given)" : reason); next }
  reading { reason = reason == "" ? $0 : reason "; " $0 }
  END {
    if (count == 0) exit
    print "Skipped, and why:"
    for (i = 1; i <= count; i++) print lines[i]
  }' "$log"

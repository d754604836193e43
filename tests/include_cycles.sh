#!/usr/bin/env bash
# Fails when the tool's modules include each other, directly or round a circle. A
# header and its source are one module; tests, benchmarks and fuzz targets are left out.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
sources=$(git ls-files -- '*.h' '*.cpp' 2>/dev/null ||
  find . -path './build*' -prune -o \( -name '*.h' -o -name '*.cpp' \) -print | sed 's|^\./||')
pairs=$(
  printf '%s\n' "$sources" | grep -v -E '^(tests|bench|fuzz)/|_test\.cpp$' | while read -r file; do
    module=${file%.*}
    sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file" | while read -r included; do
      target=${included%.*}
      [ "$target" = "$module" ] || printf '%s %s\n' "$module" "$target"
    done
  done
)
# tsort names the modules of every circle it meets on its standard error.
if ! loops=$(printf '%s\n' "$pairs" | tsort 2>&1 >/dev/null) || [ -n "$loops" ]; then
  printf 'modules that include each other:\n%s\n' "$loops" >&2
  exit 1
fi
echo "no include cycle among $(printf '%s\n' "$pairs" | cut -d' ' -f1 | sort -u | wc -l) modules"

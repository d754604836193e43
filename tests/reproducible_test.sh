#!/usr/bin/env bash
# `make package` in two copies of the same commit, in two folders of different names
# and depths, made under different umasks, must give the same bytes; every time in the
# package is the commit's, and no build folder's name is in it.
# Usage: reproducible_test.sh SOURCE_DIR CXX
set -euo pipefail
source_dir=$1
cxx=$2
source "$(dirname "$0")/support/commit_copies.sh"
# Any fixed time outside a checkout: the copies get a commit of that time.
make_commit_copies "$source_dir" 1797940800
build_copy "$one" 022 "CXX=$cxx" make package
build_copy "$two" 077 "CXX=$cxx" make package
debs=("$one"/build-release/*.deb "$two"/build-release/*.deb)
[ -f "${debs[0]}" ] && [ -f "${debs[1]}" ] || { echo "no package made"; exit 1; }

cmp "${debs[0]}" "${debs[1]}" || fail "the two packages differ"

# Members of the .deb and of its two archives carry the commit's time.
for tarfile in --ctrl-tarfile --fsys-tarfile; do
  times=$(dpkg-deb "$tarfile" "${debs[0]}" | tar -tv --full-time --numeric-owner |
          awk '{print $2, $4, $5}' | sort -u)
  want="0/0 $(date -u -d "@$epoch" '+%F %T')"
  [ "$times" = "$want" ] || fail "$tarfile entries: '$times', not '$want' (owner, time)"
done
dpkg-deb -x "${debs[0]}" "$scratch/root"
grep -rlF -e "$scratch" -e one/tovrek -e second-folder "$scratch/root" && fail "a build path in the package"

[ $failures -eq 0 ] || exit 1
echo "the package is the same from both folders: $(sha256sum <"${debs[0]}" | cut -c1-16)"

#!/usr/bin/env bash
# `make package` in two copies of the same commit, in two folders of different names
# and depths, made under different umasks, must give the same bytes; every time in the
# package is the commit's, and no build folder's name is in it.
# Usage: reproducible_test.sh SOURCE_DIR CXX
set -euo pipefail
source_dir=$1
cxx=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
command -v git >/dev/null || { echo "git is not installed; see README, prerequisites"; exit 1; }

# The files a commit of this tree would hold (uncommitted changes included), with the
# last commit's time, or a fixed time outside a checkout.
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
  epoch=$(git -C "$source_dir" log -1 --format=%ct)
  list_files() { git -C "$source_dir" ls-files -z --cached --others --exclude-standard; }
else
  epoch=1797940800  # any fixed time: the copies get a commit of that time
  list_files() { (cd "$source_dir" && find . \( -path './build*' -o -path ./.git \) -prune -o -type f -print0); }
fi
one=$scratch/one/tovrek
two=$scratch/a-longer/second-folder/tovrek-copy
for copy in "$one" "$two"; do
  mkdir -p "$copy"
  list_files | (cd "$source_dir" && xargs -0 cp --parents -t "$copy" 2>/dev/null || true)
  # Files listed but deleted in the tree are simply not there.
  (cd "$copy" && git init -q && git add -A &&
   GIT_AUTHOR_DATE="@$epoch" GIT_COMMITTER_DATE="@$epoch" \
     git -c user.name=test -c user.email=test@example.org commit -qm copy)
done

build() {  # build COPY UMASK
  (umask "$2" && cd "$1" && env -u SOURCE_DATE_EPOCH CXX="$cxx" make package \
     >"$1.log" 2>&1) || { cat "$1.log"; exit 1; }
}
build "$one" 022
build "$two" 077
debs=("$one"/build-release/*.deb "$two"/build-release/*.deb)
[ -f "${debs[0]}" ] && [ -f "${debs[1]}" ] || { echo "no package made"; exit 1; }

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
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

# The reproducible-build tests' shared steps, sourced: two copies of the commit this
# tree would make, built each under its own umask, and the count of failed checks.
#
# make_commit_copies SOURCE_DIR FALLBACK_EPOCH copies the files a commit of the tree
# would hold (uncommitted changes included) into two folders of different names and
# depths, `one` and `two`, under `scratch` (removed at exit), and commits each with
# the last commit's time, `epoch`, or FALLBACK_EPOCH outside a checkout.
# build_copy COPY UMASK COMMAND... runs COMMAND in COPY under UMASK without
# SOURCE_DATE_EPOCH, its output in COPY.log, shown if it fails, which ends the test.
# fail MESSAGE counts a failed check in `failures`.

make_commit_copies() {
  local source_dir=$1 fallback_epoch=$2 copy
  command -v git >/dev/null || { echo "git is not installed; see README, prerequisites"; exit 1; }
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
    epoch=$(git -C "$source_dir" log -1 --format=%ct)
    list_files() { git -C "$source_dir" ls-files -z --cached --others --exclude-standard; }
  else
    epoch=$fallback_epoch
    list_files() { (cd "$source_dir" && find . \( -path './build*' -o -path ./.git \) -prune -o -type f -print0); }
  fi
  one=$scratch/one/tovrek
  two=$scratch/a-longer/second-folder/tovrek-copy
  for copy in "$one" "$two"; do
    mkdir -p "$copy"
    # Files listed but deleted in the tree are simply not there.
    list_files | (cd "$source_dir" && xargs -0 cp --parents -t "$copy" 2>/dev/null || true)
    (cd "$copy" && git init -q && git add -A &&
     GIT_AUTHOR_DATE="@$epoch" GIT_COMMITTER_DATE="@$epoch" \
       git -c user.name=test -c user.email=test@example.org commit -qm copy)
  done
}

build_copy() {
  local copy=$1 mask=$2
  shift 2
  (umask "$mask" && cd "$copy" && env -u SOURCE_DATE_EPOCH "$@" >"$copy.log" 2>&1) ||
    { cat "$copy.log"; exit 1; }
}

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

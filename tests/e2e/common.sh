# Sourced by the end-to-end scripts: takes the natjoin binary as $1, moves
# into a fresh working folder that is removed on exit, and counts failures.
set -u
natjoin=$(realpath "$1")
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0
fail() { echo "FAIL $*"; failed=$((failed + 1)); }
# finish NAME: reports and sets the exit status.
finish() {
  [ "$failed" = 0 ] && echo "all $1 cases passed"
  [ "$failed" = 0 ]
}

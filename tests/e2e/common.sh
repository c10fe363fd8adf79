# Sourced by the end-to-end scripts: takes the natjoin binary as $1, moves
# into a fresh working folder that is removed on exit, and counts failures.
# A script that takes paths besides the binary resolves them before sourcing
# this, since the working folder changes.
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

# A small input that succeeds, its output, and the hint under usage errors.
printf 'join(A)\nA(x int)\n2\n1\n' > good.txt
expected_good=$'join(A)\n\nA(x int)\n2\n1\n\nresult(x int)\n1\n2\n'
try=$'\nTry \'natjoin --help\' for more information.'

# expect NAME STATUS STDERR -- ARGS...: runs natjoin (as ${as_user[@]}, when
# set) and checks its exit status and stderr.
as_user=()
expect() {
  local name=$1 status=$2 message=$3
  shift 4
  "${as_user[@]}" "$natjoin" "$@" > stdout.txt 2> stderr.txt
  local got=$?
  [ "$got" = "$status" ] || fail "$name: exit status $got, expected $status"
  [ "$(cat stderr.txt)" = "$message" ] || fail "$name: stderr '$(cat stderr.txt)', expected '$message'"
}

# stop_once_open DIR COMMAND...: starts COMMAND (natjoin, or wrappers that
# exec it) in the background, its stderr to stderr.txt, and stops it once it
# holds its temporary file open in DIR: named .natjoin-temporary-..., or unnamed
# ("#N (deleted)"). Sets pid, and opened when it was seen open (and, for
# stop_once_written, holding TEXT).
stop_once_open() {
  stop_once_written "$1" "" "${@:2}"
}

# stop_once_written DIR TEXT COMMAND...: as stop_once_open, but stops COMMAND
# once its temporary file in DIR holds TEXT as well.
stop_once_written() {
  local dir text fd
  dir=$(realpath "$1")
  text=$2
  shift 2
  "$@" 2> stderr.txt &
  pid=$!
  opened=""
  for _ in $(seq 3000); do
    fd=$(find "/proc/$pid/fd" -mindepth 1 \( -lname "$dir/.natjoin-temporary-*" -o -lname "$dir/#* (deleted)" \) \
      -print -quit 2> /dev/null)
    if [ -n "$fd" ] && { [ -z "$text" ] || grep -qaF -- "$text" "$fd" 2> /dev/null; }; then
      opened=yes
      kill -STOP "$pid"
      break
    fi
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.002
  done
}

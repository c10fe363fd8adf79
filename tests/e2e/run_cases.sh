#!/usr/bin/env bash
# Runs the natjoin binary on every case folder under CASES and compares bytes.
# A case holds input.txt and either expected.txt (the whole output file) or
# expected_error.txt and expected_status (stderr and the exit status; the
# output file must then be left exactly as it was). A case with expected.txt
# may hold expected_warnings.txt, the whole of stderr; without it, stderr
# must be empty. A case may hold `options`: options, one per line, given
# before the paths.
# usage: run_cases.sh NATJOIN CASES
cases=$(realpath "$2")
source "$(dirname "$(realpath "$0")")/common.sh" "$1"
count=0

for dir in "$cases"/*/; do
  name=$(basename "$dir")
  count=$((count + 1))
  rm -rf "$work/run" && mkdir "$work/run"
  cp "$dir/input.txt" "$work/run/input.txt"
  printf 'previous content\n' > "$work/run/output.txt"
  options=()
  [ -f "$dir/options" ] && mapfile -t options < "$dir/options"
  (cd "$work/run" && "$natjoin" "${options[@]}" input.txt output.txt > stdout.txt 2> stderr.txt; echo $? > status)
  status=$(cat "$work/run/status")
  problem=""
  if [ -f "$dir/expected.txt" ]; then
    [ "$status" = 0 ] || problem="exit status $status, expected 0"
    [ -z "$problem" ] && ! cmp -s "$dir/expected.txt" "$work/run/output.txt" && problem="output differs"
    if [ -f "$dir/expected_warnings.txt" ]; then
      [ -z "$problem" ] && ! cmp -s "$dir/expected_warnings.txt" "$work/run/stderr.txt" && problem="warnings differ"
    else
      [ -z "$problem" ] && [ -s "$work/run/stderr.txt" ] && problem="unexpected stderr"
    fi
  else
    [ "$status" = "$(cat "$dir/expected_status")" ] || problem="exit status $status, expected $(cat "$dir/expected_status")"
    [ -z "$problem" ] && ! cmp -s "$dir/expected_error.txt" "$work/run/stderr.txt" && problem="stderr differs"
    [ -z "$problem" ] && [ "$(cat "$work/run/output.txt")" != "previous content" ] && problem="output file was changed"
  fi
  leftovers=$(ls -A "$work/run" | grep -v -x -E 'input.txt|output.txt|stdout.txt|stderr.txt|status')
  [ -z "$problem" ] && [ -n "$leftovers" ] && problem="left files behind: $leftovers"
  [ -z "$problem" ] && [ -s "$work/run/stdout.txt" ] && problem="wrote to stdout"
  if [ -n "$problem" ]; then
    fail "$name: $problem"
    if [ "$problem" = "warnings differ" ] || [ "$problem" = "unexpected stderr" ]; then
      expected_warnings="${dir}expected_warnings.txt"
      [ -f "$expected_warnings" ] || expected_warnings=/dev/null
      diff "$expected_warnings" "$work/run/stderr.txt" | head -20
    elif [ -f "$dir/expected.txt" ]; then
      diff "$dir/expected.txt" "$work/run/output.txt" | head -20
    else
      diff "$dir/expected_error.txt" "$work/run/stderr.txt" | head -20
    fi
  fi
done
[ "$failed" = 0 ] || echo "$failed of $count end-to-end cases failed"
finish "$count end-to-end"

#!/usr/bin/env bash
# Checks that every bundled example's output file is what natjoin writes now.
# usage: check_examples.sh NATJOIN EXAMPLES
set -u
natjoin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for input in "$2"/*.txt; do
  expected=${input%.txt}.out
  "$natjoin" "$input" "$work/out" || { echo "FAIL $input: natjoin failed"; failed=1; continue; }
  cmp -s "$expected" "$work/out" || { echo "FAIL $input: output differs from $expected"; failed=1; }
done
[ "$failed" = 0 ] && echo "examples up to date"
[ "$failed" = 0 ]

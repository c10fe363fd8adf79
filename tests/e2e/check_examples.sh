#!/usr/bin/env bash
# Checks that every bundled example's output file is what natjoin writes now.
# usage: check_examples.sh NATJOIN EXAMPLES
examples=$(realpath "$2")
source "$(dirname "$(realpath "$0")")/common.sh" "$1"
for input in "$examples"/*.txt; do
  expected=${input%.txt}.out
  "$natjoin" "$input" out.txt || { fail "$input: natjoin failed"; continue; }
  cmp -s "$expected" out.txt || fail "$input: output differs from $expected"
done
finish example

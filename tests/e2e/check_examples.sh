#!/usr/bin/env bash
# Checks that every bundled example's output file is what natjoin writes now,
# and that no example gives a warning: they show inputs without slips.
# usage: check_examples.sh NATJOIN EXAMPLES
examples=$(realpath "$2")
source "$(dirname "$(realpath "$0")")/common.sh" "$1"
for input in "$examples"/*.txt; do
  expected=${input%.txt}.out
  "$natjoin" "$input" out.txt 2> stderr.txt || { fail "$input: natjoin failed"; continue; }
  cmp -s "$expected" out.txt || fail "$input: output differs from $expected"
  [ -s stderr.txt ] && fail "$input: warned: $(head -c 300 stderr.txt)"
done
finish example

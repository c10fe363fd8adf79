#!/usr/bin/env bash
# The output is the same, byte for byte, whatever the number of threads
# (NATJOIN_THREADS), on inputs large enough to be cut into pieces: tables of
# several MiB with spaces around values, CRLF line ends, a last line without
# a line end, columns that mix quoted and unquoted values, keys with many
# rows on both sides, and a join of three tables; and an unreadable thread
# count is the number of cores.
# usage: threads.sh NATJOIN
source "$(dirname "$(realpath "$0")")/common.sh" "$1"

awk 'BEGIN {
  srand(12)
  print "join(L, M, R)"
  print "L(k int, a char(9), x int)"
  for (i = 0; i < 200000; i++) {
    r = int(rand() * 10)
    v = r < 2 ? "" : r < 3 ? "-" int(rand() * 50) : r < 6 ? "'"'"'w" int(rand() * 3000) "'"'"'" : int(rand() * 3000)
    printf "%s%d, %s ,%d%s\n", (i % 7 ? "" : " "), int(rand() * 5000), v, i % 100, (i % 5 ? "" : "\r")
  }
  print ""
  print "M(k int, b int)"
  for (i = 0; i < 120000; i++) printf "%d,%d\n", int(rand() * 5000), int(rand() * 4)
  print ""
  print "R(b int, c char(4))"
  for (i = 0; i < 9; i++) printf "%d,'"'"'c%d'"'"'\n", i % 4, i
  printf "3,'"'"'last'"'"'"
}' > in.txt

NATJOIN_THREADS=1 "$natjoin" in.txt one.txt || fail "one thread: exit status $?"
[ "$(grep -c . one.txt)" -gt 1000000 ] || fail "the result is smaller than the test needs: $(wc -l < one.txt) lines"
for threads in 2 3 8 0 many; do
  NATJOIN_THREADS=$threads "$natjoin" in.txt several.txt || fail "NATJOIN_THREADS=$threads: exit status $?"
  cmp -s one.txt several.txt || fail "NATJOIN_THREADS=$threads: $(cmp one.txt several.txt 2>&1)"
done
finish threads

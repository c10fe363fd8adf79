#!/usr/bin/env bash
# The memory budget bounds a run however its input is made: a line longer
# than an out-of-core run holds, a file without a line end and /dev/zero end
# in an error that names the line, its length so far and the budget, within
# the budget, from a file, standard input or a pipe; the default budget
# leaves room under ulimit -v and ulimit -d; a budget below the smallest is
# raised to it. Each run's peak memory (PEAK_MEMORY, the most of it resident
# at once) must stay within its budget and the fixed overhead of 14 MiB (not
# under the sanitizers, whose memory is their own and which reserve more
# address space than the limits here allow).
# usage: memory_bounds.sh NATJOIN PEAK_MEMORY
peak_memory=$(realpath "$2")
source "$(dirname "$(realpath "$0")")/common.sh" "$1"
sanitized=${NATJOIN_SANITIZED:-}
fixed_kib=$((14 * 1024))

# measure NAME BUDGET_KIB [LIMIT] -- ARGS...: runs natjoin ARGS (under the
# shell's `ulimit LIMIT` when given, such as "-v 80000"), its standard input
# this function's, killed after a minute so that a fault cannot hang the
# tests; sets status and peak (KiB), stdout.txt and stderr.txt, and fails
# when the peak passes BUDGET_KIB and the fixed overhead.
measure() {
  local name=$1 budget_kib=$2 limit=""
  shift 2
  [ "$1" = -- ] || { limit=$1; shift; }
  shift
  sh -c 'limit=$1; shift; [ -z "$limit" ] || ulimit $limit; exec "$@"' sh "$limit" \
    timeout 60 "$peak_memory" peak.txt "$natjoin" "$@" > stdout.txt 2> stderr.txt
  status=$?
  peak=$(cat peak.txt 2> /dev/null || echo 0)
  rm -f peak.txt
  [ "$status" = 124 ] && fail "$name: still running after a minute"
  if [ -z "$sanitized" ] && [ "$peak" -gt $((budget_kib + fixed_kib)) ]; then
    fail "$name: peak $peak KiB, over the budget of $budget_kib KiB and the fixed $fixed_kib"
  fi
}

# too_long NAME SOURCE LINE LENGTH BUDGET LONGEST: the run failed (status 1,
# nothing on standard output) with the message of a line too long, and shows
# the line's start under it.
too_long() {
  local name=$1 source=$2 line=$3 length=$4 budget=$5 longest=$6
  [ "$status" = 1 ] || fail "$name: exit status $status, $(head -c 300 stderr.txt)"
  [ -s stdout.txt ] && fail "$name: wrote to standard output"
  local expected="natjoin: error: $source:$line: the line is too long for the memory budget of $budget: $length bytes"
  expected+=" of it read, where a line may take an eighth of the budget ($longest bytes); to read it, give"
  expected+=" --memory more than eight times its length"
  [ "$(head -n 1 stderr.txt)" = "$expected" ] || fail "$name: stderr '$(head -c 400 stderr.txt)'"
  [ "$(sed -n 2p stderr.txt | cut -c 1-$((${#line} + 7)))" = "    $line | " ] ||
    fail "$name: no context line: '$(sed -n 2p stderr.txt | head -c 100)'"
  [ "$(wc -l < stderr.txt)" = 2 ] || fail "$name: stderr has more than the message and its line"
}

# A row line of LENGTH bytes (its line end not counted) after 20,000 short
# rows, which take the reading past several windows of 64 KiB, so that the
# line's number is counted across them: at most an eighth of a budget of
# 1 MiB is read whole, a byte more is an error, from a file, from standard
# input and from a pipe (read ahead first, as an input that may fit in
# memory is).
long_line() {
  awk -v length_=$1 'BEGIN { print "join(T, U)"; print "T(a char(9), k int)"
    for (i = 0; i < 20000; i++) printf "'"'"'r%d'"'"',%d\n", i, i % 7
    value = "v"; while (length(value) < length_) value = value value
    printf "'"'"'%s'"'"',3\n", substr(value, 1, length_ - 4); print "'"'"'z'"'"',4"
    print ""; print "U(k int, b int)"; for (k = 0; k < 7; k++) print k "," k * k }'
}
long_line 131072 > longest_line.txt
"$natjoin" longest_line.txt longest_line.expected || fail "longest_line: the run in memory failed"
measure "longest line" 1024 -- --memory 1M longest_line.txt longest_line.out
[ "$status" = 0 ] || fail "longest line: exit status $status, $(head -c 300 stderr.txt)"
cmp -s longest_line.expected longest_line.out || fail "longest line: output differs"
long_line 131073 > long_line.txt
echo "keep me" > out.txt
measure "long line" 1024 -- --memory 1M long_line.txt out.txt
too_long "long line" long_line.txt 20003 131073 "1 MiB" 131072
[ "$(cat out.txt)" = "keep me" ] || fail "long line: output file was changed"
measure "long line, standard input" 1024 -- --memory 1M - < long_line.txt
too_long "long line, standard input" - 20003 131073 "1 MiB" 131072
cat long_line.txt | measure "long line, pipe" 1024 -- --memory 1M -
too_long "long line, pipe" - 20003 131073 "1 MiB" 131072
# Under 40 MiB, a pipe is read ahead up to 6 MiB (a quarter of what the
# budget leaves beyond 16 MiB), more than the longest line, 5 MiB: a line
# longer than that, whole among the bytes read ahead, is measured there.
{ long_line 5242881; awk 'BEGIN { for (i = 0; i < 100000; i++) print i "," i }'; } | measure "long line read ahead" \
  $((40 * 1024)) -- --memory 40M -
too_long "long line read ahead" - 20003 5242881 "40 MiB" 5242880
rm -f long_line.* longest_line.*

# A file of 64 MiB without a line end (a sparse file of zero bytes, which
# takes no room on disk), under a budget of 4 MiB: the first line is read
# no further than half a MiB. Through a pipe, under 64 MiB, it is read ahead
# up to the largest input that fits in memory (12 MiB: a quarter of what the
# budget leaves beyond 16 MiB), and not a byte more.
truncate -s 64M no_line_end.txt
measure "no line end" 4096 -- --memory 4M no_line_end.txt out.txt
too_long "no line end" no_line_end.txt 1 524289 "4 MiB" 524288
cat no_line_end.txt | measure "no line end, pipe" $((64 * 1024)) -- --memory 64M -
too_long "no line end, pipe" - 1 12582913 "64 MiB" 8388608
rm -f no_line_end.txt

# /dev/zero as INPUT, and as standard input, which is read ahead first.
measure "/dev/zero" 4096 -- --memory 4M /dev/zero out.txt
too_long "/dev/zero" /dev/zero 1 524289 "4 MiB" 524288
measure "/dev/zero, standard input" 4096 -- --memory 4M - < /dev/zero
too_long "/dev/zero, standard input" - 1 524289 "4 MiB" 524288
[ "$(cat out.txt)" = "keep me" ] || fail "/dev/zero: output file was changed"

# Under a budget below the smallest, 64 KiB, one key shared by 1,000 x 1,000
# rows: the runs of a join out of core hold 512 pairs or more, and their
# list stays within the fixed overhead.
awk 'BEGIN { print "join(A, B)"; print "A(k int, a int)"; for (i = 0; i < 1000; i++) print "1," i
  print ""; print "B(k int, b int)"; for (i = 0; i < 1000; i++) print "1," 999 - i }' > hot_key.txt
"$natjoin" hot_key.txt hot_key.expected || fail "hot key: the run in memory failed"
measure "hot key, --memory 1" 64 -- --memory 1 hot_key.txt hot_key.out
[ "$status" = 0 ] || fail "hot key, --memory 1: exit status $status, $(head -c 300 stderr.txt)"
cmp -s hot_key.expected hot_key.out || fail "hot key, --memory 1: output differs"
rm -f hot_key.*

# A join in memory whose right keys are small numbers, looked up in an
# array indexed by number (here of 4 million slots, 32 MB, for a million
# rows): the array goes before the pairs are made, as a table of hashes
# would, or the run passes the budget.
awk 'BEGIN { print "join(L, R)"; print "L(k int, a int)"; print "1,5"; print "2,6"; print ""
  print "R(k int, b int)"; for (i = 0; i < 1000000; i++) print 1 + i % 2 "," i % 3; print "4001000,0" }' > by_number.txt
measure "keys by number, --memory 42M" $((42 * 1024)) -- --memory 42M by_number.txt by_number.out
[ "$status" = 0 ] || fail "keys by number: exit status $status, $(head -c 300 stderr.txt)"
[ "$(sed -n '/^result/,$p' by_number.out | wc -l)" = 7 ] || fail "keys by number: not the six result rows"
rm -f by_number.*

# The default budget under a limit of the address space or of the data
# segment of 80,000 KiB, which the program, its threads' stacks and the
# heap's slack take a part of: an input of 12 MB, which a budget of half
# the limit would take in memory and fail, is joined (out of core), on one
# thread, two and eight, each of whose stacks counts against the limit.
if [ -z "$sanitized" ]; then
  awk 'BEGIN { print "join(Emp, Dept)"; print "Emp(id int, name char(10), dept int)"
    for (i = 0; i < 600000; i++) printf "%d,'"'"'n%d'"'"',%d\n", (i * 7919) % 600000, i, i % 1000
    print ""; print "Dept(dept int, title char(8))"; for (d = 0; d < 1000; d++) printf "%d,'"'"'t%d'"'"'\n", d, d }' > limited.txt
  "$natjoin" limited.txt limited.expected || fail "limited: the run in memory failed"
  for limit in "-v 80000" "-d 80000"; do
    for threads in 1 2 8; do
      NATJOIN_THREADS=$threads measure "ulimit $limit, $threads threads" 80000 "$limit" -- limited.txt limited.out
      [ "$status" = 0 ] || fail "ulimit $limit, $threads threads: exit status $status, $(head -c 300 stderr.txt)"
      cmp -s limited.expected limited.out || fail "ulimit $limit, $threads threads: output differs"
    done
  done
  rm -f limited.*
fi

finish "memory bounds"

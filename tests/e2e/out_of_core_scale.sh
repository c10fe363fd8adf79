#!/usr/bin/env bash
# Out of core, what a run holds does not grow past its budget with the
# number of tables it joins, nor with the partitions of a join: thousands
# of tables join under a limit of 256 open descriptors, as they do in
# memory; rows equivalent to earlier ones of other text are set aside as
# in memory, rather than joined with the square of their number; and many
# shared columns cost about their time in memory. Each run's peak memory
# (PEAK_MEMORY) must stay within its budget and the fixed overhead of
# 14 MiB (not under the sanitizers, whose memory is their own).
# usage: out_of_core_scale.sh NATJOIN PEAK_MEMORY
peak_memory=$(realpath "$2")
source "$(dirname "$(realpath "$0")")/common.sh" "$1"
mkdir tmp
export TMPDIR=$work/tmp
sanitized=${NATJOIN_SANITIZED:-}
fixed_kib=$((14 * 1024))

# measure NAME BUDGET_KIB LIMIT -- ARGS...: runs natjoin ARGS under the
# shell's `ulimit LIMIT`, killed after two minutes so that a fault cannot
# hang the tests; sets status, stdout.txt and stderr.txt, and fails when
# the peak passes BUDGET_KIB and the fixed overhead.
measure() {
  local name=$1 budget_kib=$2 limit=$3
  shift 4
  sh -c 'limit=$1; shift; ulimit $limit; exec "$@"' sh "$limit" \
    timeout 120 "$peak_memory" peak.txt "$natjoin" "$@" > stdout.txt 2> stderr.txt
  status=$?
  local peak
  peak=$(cat peak.txt 2> /dev/null || echo 0)
  rm -f peak.txt
  [ "$status" = 124 ] && fail "$name: still running after two minutes"
  if [ -z "$sanitized" ] && [ "$peak" -gt $((budget_kib + fixed_kib)) ]; then
    fail "$name: peak $peak KiB, over the budget of $budget_kib KiB and the fixed $fixed_kib"
  fi
}

# Open descriptors: 3,000 one-row tables in one join, out of core under a
# limit of 256 descriptors, give what the run in memory gives.
awk 'BEGIN { n = 3000; printf "join(T0"; for (i = 1; i < n; i++) printf ", T%d", i; print ")"
  for (i = 0; i < n; i++) { print ""; printf "T%d(k int, c%d int)\n", i, i % 7; printf "%d,%d\n", 1, i % 7 } }' > descriptors.txt
"$natjoin" descriptors.txt descriptors.expected || fail "descriptors: the run in memory failed"
measure descriptors 64 "-n 256" -- --memory 64K descriptors.txt descriptors.out
[ "$status" = 0 ] || fail "descriptors: exit status $status, $(head -c 300 stderr.txt)"
cmp -s descriptors.expected descriptors.out || fail "descriptors: output differs"
[ -z "$(ls -A tmp)" ] || fail "descriptors: left in the temporary folder: $(ls -A tmp)"

# Samples: each of 300 tables of 4,200 rows keeps a sample of its rows for
# the whole run, within the budget's share for all of them (a sample of
# 4,096 places each would take 19 MiB).
awk 'BEGIN { n = 300; printf "join(T0"; for (i = 1; i < n; i++) printf ", T%d", i; print ")"
  for (i = 0; i < n; i++) { print ""; printf "T%d(k int)\n", i; for (r = 0; r < 4200; r++) print (r * 7 + i) % 4200 } }' > samples.txt
"$natjoin" samples.txt samples.expected || fail "samples: the run in memory failed"
measure samples 64 "-n 1024" -- --memory 64K samples.txt samples.out
[ "$status" = 0 ] || fail "samples: exit status $status, $(head -c 300 stderr.txt)"
cmp -s samples.expected samples.out || fail "samples: output differs"

# Partition buffers: 14 MB of input under a budget of 64 KiB, cut by key
# (the result's first column, a, is L's alone, and R is more than a block),
# would make 4,096 partitions, whose buffers of 4 KiB each took 22 MiB.
awk 'BEGIN { print "join(L, R)"; print "L(a int, k int)"; for (i = 0; i < 1200000; i++) printf "%d,%d\n", (i * 7919) % 1200000, i % 3000
  print ""; print "R(k int, w int)"; for (i = 0; i < 3000; i++) printf "%d,%d\n", i, i % 11 }' > partitions.txt
"$natjoin" --result-only partitions.txt partitions.expected || fail "partitions: the run in memory failed"
measure partitions 64 "-n 1024" -- --memory 64K --result-only partitions.txt partitions.out
[ "$status" = 0 ] || fail "partitions: exit status $status, $(head -c 300 stderr.txt)"
cmp -s partitions.expected partitions.out || fail "partitions: output differs"

# Equivalent rows of other text: 80,000 rows of A (2x0, 2x1, ..., all 2)
# and of B (3x0, ...) on one key give one result row. Joined in blocks
# without setting them aside, their 6.4 billion pairs took minutes (and
# the measure above ends the run after two); set aside, a blink.
awk 'BEGIN { print "join(A, B)"; print "A(a int, x int)"; for (i = 0; i < 80000; i++) printf "2x%d,1\n", i
  print ""; print "B(b int, x int)"; for (i = 0; i < 80000; i++) printf "3x%d,1\n", i }' > equivalent.txt
"$natjoin" --result-only equivalent.txt equivalent.expected 2> /dev/null || fail "equivalent: the run in memory failed"
for budget in 1M 16M; do
  measure "equivalent, $budget" $((${budget%M} * 1024)) "-n 1024" -- --memory "$budget" --result-only equivalent.txt equivalent.out
  [ "$status" = 0 ] || fail "equivalent, $budget: exit status $status, $(head -c 300 stderr.txt)"
  cmp -s equivalent.expected equivalent.out || fail "equivalent, $budget: output differs"
done

# A large input under a small budget: 93 MB of rows, partitioned and joined
# in blocks of a few KiB. The heap, had it been on huge pages, would have
# counted each one it touched whole and passed the budget and the fixed
# overhead (16 MiB at the peak where 15 may be taken).
awk 'BEGIN { print "join(Emp, Dept)"; print "Emp(id int, dept int, name char(12))"
  for (i = 0; i < 4000000; i++) printf "%d,%d,\047n%d\047\n", i, i % 5000, i
  print ""; print "Dept(dept int, floor int)"; for (i = 0; i < 5000; i++) printf "%d,%d\n", i, i % 40 }' > large.txt
"$natjoin" --result-only large.txt large.expected || fail "large: the run in memory failed"
measure "large, 1M" 1024 "-n 1024" -- --memory 1M --result-only large.txt large.out
[ "$status" = 0 ] || fail "large, 1M: exit status $status, $(head -c 300 stderr.txt)"
cmp -s large.expected large.out || fail "large, 1M: output differs"
rm -f large.*

# Many shared columns: two one-row tables that share 200,000 columns join
# out of core in about their time in memory (a second or two), where a plan
# that matched every column's name against every other's took more than a
# minute, which the timeout stops. (Its peak is not held to the budget: a
# row this wide takes more than its share.)
awk 'BEGIN { n = 200000; print "join(A, B)"; for (t = 0; t < 2; t++) { printf "%s(", t ? "B" : "A"
  for (i = 0; i < n; i++) printf "%sc%d int", i ? ", " : "", i; print ")"
  for (i = 0; i < n; i++) printf "%s%d", i ? "," : "", i; print ""; print "" } }' > wide.txt
"$natjoin" --result-only wide.txt wide.expected || fail "wide: the run in memory failed"
timeout 60 "$natjoin" --memory 24M --result-only wide.txt wide.out
status=$?
[ "$status" = 124 ] && fail "wide: still running after a minute"
[ "$status" = 0 ] || fail "wide: exit status $status"
cmp -s wide.expected wide.out || fail "wide: output differs"
rm -f wide.*

finish "out-of-core scale"

#!/usr/bin/env bash
# Runs too large for their memory budget: the end-to-end cases and generated
# inputs joined out of core must give the bytes and warnings that a run in
# memory gives, within the budget's memory; the progress line on a terminal;
# a bad --memory or NATJOIN_MEMORY is a usage error; a temporary folder that
# is missing, closed or full is an error that names it; a signal while the
# result is written leaves the old output whole and nothing in the temporary folder, on
# a file system with unnamed temporary files or without.
# usage: out_of_core.sh NATJOIN CASES [SHIM]: SHIM, the library of
# output_file.sh, plays a file system without unnamed temporary files, and
# a long run with a fast clock.
cases=$(realpath "$2")
shim=$([ -n "${3:-}" ] && realpath "$3")
source "$(dirname "$(realpath "$0")")/common.sh" "$1"
mkdir tmp
export TMPDIR=$work/tmp

# untouched NAME FILE: FILE still holds "keep me", no temporary file is next
# to it, and the temporary folder is empty.
untouched() {
  [ "$(cat "$2")" = "keep me" ] || fail "$1: output file was changed"
  ls -a "$(dirname "$2")" | grep -q 'natjoin-' && fail "$1: temporary file left beside the output"
  [ -z "$(ls -A tmp)" ] || fail "$1: left in the temporary folder: $(ls -A tmp)"
}

# Bad sizes, from the option or the environment; the option wins over the
# environment.
hint="expected a number of bytes, with a suffix K, M, G or T if you like, such as 512M"
for size in "" abc 0 0K 12X -5 1.5G 2KB K 18446744073709551616 99999999999999999999 17179869184T; do
  expect "memory '$size'" 2 "natjoin: error: invalid memory size '$size': $hint$try" -- --memory "$size" good.txt
  expect "memory='$size'" 2 "natjoin: error: invalid memory size '$size': $hint$try" -- "--memory=$size" good.txt
done
NATJOIN_MEMORY=lots expect "NATJOIN_MEMORY=lots" 2 \
  "natjoin: error: invalid memory size 'lots' in NATJOIN_MEMORY: $hint$try" -- good.txt
expect "memory without a size" 2 "natjoin: error: option '--memory' needs a SIZE$try" -- good.txt --memory
expect "temp-dir without a folder" 2 "natjoin: error: option '--temp-dir' needs a folder$try" -- good.txt --temp-dir
for size in 1 4096 4K 4k 1M 1g 2T 18446744073709551615; do
  NATJOIN_MEMORY=lots expect "memory $size" 0 "" -- --memory "$size" good.txt
  [ "$(cat stdout.txt; echo x)" = "${expected_good}x" ] || fail "memory $size: stdout '$(cat stdout.txt)'"
done
NATJOIN_MEMORY=2k expect "NATJOIN_MEMORY=2k" 0 "" -- good.txt
NATJOIN_MEMORY= expect "NATJOIN_MEMORY empty, as if unset" 0 "" -- good.txt

# Peak memory: a run out of core stays within its budget and the fixed
# overhead that the README states (its code, its threads, the buffers of
# its output and input): each run below that has a budget is held to it
# where /usr/bin/time measures it (not under the sanitizers, whose memory
# is their own). `measured` runs a command so.
overhead_kib=$((16 * 1024))
measured=()
if [ -z "${NATJOIN_SANITIZED:-}" ] && [ -x /usr/bin/time ]; then
  measured=(/usr/bin/time -q -f %M -o peak.txt)
fi
# within_budget NAME SIZE: the run just measured peaked within SIZE (as
# --memory takes it, 1, or a number of K or M) and the overhead.
within_budget() {
  [ "${#measured[@]}" -gt 0 ] || return 0
  local size=$2 peak budget_kib
  case $size in
    *K) budget_kib=${size%K} ;;
    *M) budget_kib=$((${size%M} * 1024)) ;;
    *) budget_kib=$((size / 1024)) ;;
  esac
  peak=$(tail -n 1 peak.txt)
  [ "$peak" -le $((budget_kib + overhead_kib)) ] ||
    fail "$1: peak $peak KiB, over the budget of $size and the overhead of $overhead_kib KiB"
}

# Every end-to-end case out of core: the same output, error or status; the
# same warnings, those of rows dropped as equivalent to rows of other text
# included; within the budget.
for dir in "$cases"/*/; do
  name=$(basename "$dir")
  cp "$dir/input.txt" input.txt
  options=()
  [ -f "$dir/options" ] && mapfile -t options < "$dir/options"
  for budget in 1 2K; do
    echo "keep me" > out.txt
    "${measured[@]}" "$natjoin" "${options[@]}" --memory "$budget" input.txt out.txt > stdout.txt 2> stderr.txt
    status=$?
    within_budget "case $name, $budget" "$budget"
    if [ -f "$dir/expected.txt" ]; then
      [ "$status" = 0 ] || fail "case $name, $budget: exit status $status"
      cmp -s "$dir/expected.txt" out.txt || fail "case $name, $budget: output differs"
      warnings="$dir/expected_warnings.txt"
      [ -f "$warnings" ] || warnings=/dev/null
      cmp -s "$warnings" stderr.txt ||
        fail "case $name, $budget: warnings differ: $(diff "$warnings" stderr.txt | head -5)"
    else
      [ "$status" = "$(cat "$dir/expected_status")" ] || fail "case $name, $budget: exit status $status"
      cmp -s "$dir/expected_error.txt" stderr.txt || fail "case $name, $budget: stderr '$(cat stderr.txt)'"
      [ "$(cat out.txt)" = "keep me" ] || fail "case $name, $budget: output file was changed"
    fi
    [ -z "$(ls -A tmp)" ] || fail "case $name, $budget: left in the temporary folder: $(ls -A tmp)"
  done
done

# Generated inputs, out of core under budgets from a few KiB up, from a file,
# from standard input and from a pipe (read in pieces beyond what fits),
# against the run in memory, output and warnings: many employees to one
# department each (with
# numbers that are equivalent but other text, such as 7 and 07, on the key
# and off it), one hot key of a thousand rows on each side, a product, three
# tables, and a key of every kind of value (negative, quoted, of more digits
# than a machine word holds), which the partitions cut into ranges; and
# result rows longer than the buffers that read them back from disk.
awk 'BEGIN {
  print "join(Emp, Dept)"; print ""; print "Emp(id int, name char(10), dept int)"
  for (i = 0; i < 40000; i++) printf "%d,'"'"'n%d'"'"',%s%d\n", (i * 7919) % 3000, i % 50, (i % 7 ? "" : "0"), i % 300
  print ""; print "Dept(dept int, title char(8))"
  for (d = 0; d < 300; d++) printf "%s%d,'"'"'t%d'"'"'\n", (d % 5 ? "" : "0"), d, d % 40
}' > many_to_one.txt
awk 'BEGIN {
  print "join(L, R)"; print "L(k int, v int)"; for (i = 0; i < 1000; i++) printf "1,%d\n", i % 37
  for (i = 0; i < 2000; i++) printf "%d,%d\n", i, i; print ""
  print "R(k int, w int)"; for (i = 0; i < 1000; i++) printf "1,%s%d\n", (i % 3 ? "" : "+"), i % 41
  for (i = 0; i < 2000; i++) printf "%d,%d\n", i, -i
}' > hot_key.txt
awk 'BEGIN {
  print "join(A, B)"; print "A(a int)"; for (i = 0; i < 300; i++) printf "%d\n", i % 97; print ""
  print "B(b char(4))"; for (i = 0; i < 300; i++) printf "'"'"'%d'"'"'\n", i % 89
}' > product.txt
awk 'BEGIN {
  print "join(A, B, C)"; print "A(a int, b int)"; for (i = 0; i < 5000; i++) printf "%d,%d\n", i % 701, i % 53
  print ""; print "B(b int, c int)"; for (i = 0; i < 3000; i++) printf "%d,%d\n", i % 53, i % 11
  print ""; print "C(c int, d char(2))"; for (i = 0; i < 100; i++) printf "%d,'"'"'%d'"'"'\n", i % 11, i % 7
}' > three_tables.txt
awk 'BEGIN {
  split("-5 '"'"'x'"'"' 0 7 07 '"'"'abc'"'"' 123456789012345678901234 -123456789012345678901234 '"'"''"'"' +3", kinds, " ")
  print "join(L, R)"; print "L(k int, v int)"; for (i = 0; i < 20000; i++) printf "%s%d,%d\n", kinds[i % 10 + 1], i % 613, i
  print ""; print "R(k int, w int)"; for (i = 0; i < 3000; i++) printf "%s%d,%d\n", kinds[i % 10 + 1], i % 613, -i
}' > mixed_key.txt
awk 'BEGIN {
  print "join(L, R)"; print "L(a int, k int, v char(9))"; for (v = "v"; length(v) < 9000; ) v = v v
  for (i = 0; i < 100; i++) printf "%d,%d,'"'"'%s'"'"'\n", (i * 37) % 100, i % 40, substr(v, 1, (i * 997) % 9000 + 1)
  print ""; print "R(k int, w int)"; for (i = 0; i < 200; i++) printf "%d,%d\n", i % 40, i
}' > long_rows.txt
# Rows dropped as equivalent to rows of other text, many of them, across
# blocks and runs: each employee's row comes five times, with its
# department 7 or 07 (a key of other text, which joins its own row of Dept;
# Dept holds both) and its id 17 or 017, the fifth as the first; 12,000
# rows dropped, 3 shown, those of the department.
awk 'BEGIN { print "join(Emp, Dept)"; print "Emp(id int, name char(10), dept int)"
  for (i = 0; i < 20000; i++) { k = int(i / 4000); x = i % 4000
    printf "%s%d,'"'"'n%d'"'"',%s%d\n", (k == 2 || k == 3 ? "0" : ""), x, x, (k == 1 ? "0" : ""), x % 300 }
  print ""; print "Dept(dept int, title char(8))"
  for (d = 0; d < 300; d++) printf "%d,'"'"'t%d'"'"'\n0%d,'"'"'t%d'"'"'\n", d, d % 40, d, d % 40 }' > drops.txt
# A left row that repeats an earlier one (the same key, an equivalent c and
# b), set aside by both runs as its pairs are far more than the rows: its
# warning names the first column of its table that differs, c, as in memory,
# not the first of the result, b.
awk 'BEGIN { print "join(L, R)"; print "L(k int, c int, b int)"; print "1,,"
  for (i = 0; i < 1200; i++) print "1,abc,abc"; print ""; print "R(k int, w int)"; for (i = 0; i < 1000; i++) print "1," i }' > left_out.txt
# Three tables whose inner join, partitioned by a hash of its key c,
# makes result rows equivalent to others of other text (b and c of 7 and
# 07) from keys of other text (5 and 05, both in C): each partition drops
# its own, so equivalent keys must share one; the outer join reads the
# rows kept, by their text.
awk 'BEGIN { print "join(A, B, C)"; print "A(a int, b int)"
  for (i = 0; i < 2000; i++) printf "%d,%s%d\n", i % 701, (i % 4 ? "" : "0"), i % 500
  print ""; print "B(b int, c int)"
  for (i = 0; i < 3000; i++) printf "%s%d,%s%d\n", (i % 3 ? "" : "0"), i % 500, (i % 7 ? "" : "0"), i % 400
  print ""; print "C(c int, d int)"
  for (i = 0; i < 2400; i++) printf "%s%d,%d\n", (i % 2 ? "0" : ""), int(i / 2) % 400, int(i / 800) }' > three_drops.txt
# Three tables whose outer join warns that A's key +X finds no partner
# where the inner join's result holds X and 0X, 0X in the row that sorts
# first: that result, partitioned by a hash of c, is in order within each
# partition only, and the warning must name the spelling of the run in
# memory all the same.
awk 'BEGIN { print "join(A, B, C)"; print "A(a int, b int)"
  for (i = 0; i < 600; i++) printf "%d,%s%d\n", i, (i % 3 ? "" : "+"), i % 200
  print ""; print "B(b int, c int)"
  for (x = 0; x < 200; x++) printf "%d,%d\n0%d,%d\n", x, 2 * x + 1, x, 2 * x
  print ""; print "C(c int, d int)"
  for (i = 0; i < 2000; i++) printf "%d,%d\n", i % 400, int(i / 400) }' > three_spellings.txt
# same_warnings NAME EXPECTED ACTUAL: the warnings of a run out of core are
# those of the run in memory (from standard input, named '-'), the count of
# result rows dropped as equivalent included: in memory, a join of many more
# pairs than rows (left_out.txt) counts every result row of the rows it sets
# aside, as out of core does. But for hot_key.txt, whose key spans several
# blocks: a block compares the rows it sets aside with its own first row of
# the key, not the first of all (as the README says), so that line is left
# out there.
same_warnings() {
  local input=${1%%,*}
  sed "s/^natjoin: warning: -:/natjoin: warning: $input.txt:/" "$3" > warnings_here.txt
  if [ "$input" = hot_key ]; then
    sed -i '/^natjoin: warning: result rows dropped as equivalent/d' warnings_here.txt
    grep -v '^natjoin: warning: result rows dropped as equivalent' "$2" > warnings_expected.txt
  else
    cp "$2" warnings_expected.txt
  fi
  cmp -s warnings_expected.txt warnings_here.txt ||
    fail "$1: warnings differ: $(diff warnings_expected.txt warnings_here.txt | head -5)"
}
# A run that makes no progress fails here rather than hangs.
for input in many_to_one hot_key product three_tables three_drops three_spellings mixed_key long_rows drops left_out; do
  "$natjoin" "$input.txt" "$input.expected" 2> "$input.warnings" || fail "$input: the run in memory failed"
  for budget in 3K 64K 1M; do
    timeout 30 "${measured[@]}" "$natjoin" --memory "$budget" "$input.txt" "$input.out" 2> stderr.txt ||
      fail "$input, $budget: exit status $?"
    cmp -s "$input.expected" "$input.out" || fail "$input, $budget: output differs"
    same_warnings "$input, $budget" "$input.warnings" stderr.txt
    within_budget "$input, $budget" "$budget"
    NATJOIN_MEMORY=$budget timeout 30 "${measured[@]}" "$natjoin" - < "$input.txt" > "$input.out" 2> stderr.txt ||
      fail "$input, $budget, stdin: exit status $?"
    cmp -s "$input.expected" "$input.out" || fail "$input, $budget, stdin: output differs"
    same_warnings "$input, $budget, stdin" "$input.warnings" stderr.txt
    within_budget "$input, $budget, stdin" "$budget"
    cat "$input.txt" | timeout 30 "${measured[@]}" "$natjoin" --memory "$budget" - "$input.out" 2> stderr.txt ||
      fail "$input, $budget, pipe: exit status $?"
    cmp -s "$input.expected" "$input.out" || fail "$input, $budget, pipe: output differs"
    same_warnings "$input, $budget, pipe" "$input.warnings" stderr.txt
    within_budget "$input, $budget, pipe" "$budget"
  done
done
[ "$(grep -c 'dropped as the same as an earlier one' drops.warnings)" = 3 ] &&
  grep -q 'result rows dropped as equivalent to rows of other text: 11997 more not shown' drops.warnings ||
  fail "drops: warnings in memory '$(head -c 300 drops.warnings)'"
# --strict fails out of core as in memory, on the same warnings, leaving
# the output as it was.
"$natjoin" --strict drops.txt out.txt 2> strict.warnings && fail "drops, --strict: the run in memory succeeded"
for budget in 3K 64K; do
  echo "keep me" > out.txt
  "${measured[@]}" "$natjoin" --strict --memory "$budget" drops.txt out.txt > stdout.txt 2> stderr.txt
  status=$?
  [ "$status" = 1 ] || fail "drops, --strict, $budget: exit status $status"
  cmp -s strict.warnings stderr.txt ||
    fail "drops, --strict, $budget: stderr differs: $(diff strict.warnings stderr.txt | head -5)"
  [ "$(cat out.txt)" = "keep me" ] || fail "drops, --strict, $budget: output file was changed"
  within_budget "drops, --strict, $budget" "$budget"
done
[ -z "$(ls -A tmp)" ] || fail "generated inputs: left in the temporary folder: $(ls -A tmp)"

# A table without the result's first column joins every partition whole
# only when its bytes fit a block, and no buffer keeps the size of a long
# row: 400 rows of 100 KB, under a budget of 4 MiB, peak within the budget
# and the fixed overhead of about 14 MiB (not under the sanitizers, whose
# memory is their own; the process that measures adds its own size, some
# 10 MiB, before natjoin starts).
if [ -z "${NATJOIN_SANITIZED:-}" ] && command -v python3 > /dev/null; then
  awk 'BEGIN { print "join(L, R)"; print "L(a int, k int)"; for (i = 0; i < 1000; i++) printf "%d,%d\n", i, i < 10 ? i : -i
    print ""; print "R(k int, v char(9))"; for (v = "v"; length(v) < 100000; ) v = v v
    for (i = 0; i < 400; i++) printf "%d,'"'"'%s'"'"'\n", i, substr(v, 1, 100000) }' > long_right.txt
  peak=$(python3 -c 'import os, sys
pid = os.fork()
if pid == 0: os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(usage.ru_maxrss if status == 0 else -1)' "$natjoin" --memory 4M long_right.txt long_right.out)
  [ "$peak" -gt 0 ] && [ "$peak" -le $(((4 + 14) * 1024)) ] || fail "long_right: peak $peak KiB, over 4 MiB and 14"
  [ "$(tail -n 1 long_right.out | head -c 8)" = "9,9,'vvv" ] || fail "long_right: the last row is wrong"
  rm -f long_right.*
fi

# An input that fits, whose join makes more pairs than the budget holds
# (a million, at 32 bytes each, within 17 MiB less three times the input):
# the run in memory starts over out of core, and shows its warnings once (a
# row longer than its table and a quote never closed).
awk 'BEGIN {
  print "join(A, B)"; print "A(a int)"; for (i = 0; i < 1000; i++) printf "%d\n", i; print "1,2"; print "'"'"'q"; print ""
  print "B(b int)"; for (i = 0; i < 1000; i++) printf "%d\n", 999 - i
}' > over_budget.txt
"$natjoin" over_budget.txt over_budget.out 2> over_budget.warnings || fail "over_budget: the run in memory failed"
[ "$(grep -c warning over_budget.warnings)" = 2 ] || fail "over_budget: warnings '$(cat over_budget.warnings)'"
mv over_budget.out over_budget.expected
"$natjoin" --memory 17M over_budget.txt over_budget.out 2> stderr.txt || fail "over_budget: exit status $?"
cmp -s over_budget.expected over_budget.out || fail "over_budget: output differs"
cmp -s over_budget.warnings stderr.txt || fail "over_budget: warnings differ: $(diff over_budget.warnings stderr.txt | head -5)"

# Slips in a table that spans four windows of 4 KiB: out of core, each
# warning names its own line, and a column's unquoted text (in the first
# window and the third) is warned about once, as in memory.
awk 'BEGIN { print "join(T)"; print "T(name char(8), n int)"
  for (i = 0; i < 1500; i++)
    if (i == 100 || i == 1200) printf "Bob%d,%d\n", i, i
    else if (i == 1000) printf "'"'"'x'"'"',%d,9\n", i
    else printf "'"'"'n%d'"'"',%d\n", i % 50, i }' > windows.txt
"$natjoin" windows.txt windows.expected 2> windows.warnings || fail "windows: the run in memory failed"
[ "$(grep -c warning windows.warnings)" = 2 ] || fail "windows: warnings '$(cat windows.warnings)'"
"$natjoin" --memory 4K windows.txt windows.out 2> stderr.txt || fail "windows: exit status $?"
cmp -s windows.expected windows.out || fail "windows: output differs"
cmp -s windows.warnings stderr.txt || fail "windows: warnings differ: $(diff windows.warnings stderr.txt | head -5)"

# A large input, for runs of seconds.
awk 'BEGIN {
  print "join(Emp, Dept)"; print "Emp(id int, name char(10), dept int)"
  for (i = 0; i < 1000000; i++) printf "%d,'"'"'n%d'"'"',%d\n", (i * 7919) % 1000000, i, i % 1000
  print ""; print "Dept(dept int, title char(8))"; for (d = 0; d < 1000; d++) printf "%d,'"'"'t%d'"'"'\n", d, d
}' > large.txt

# The progress line, on a terminal only (`script` makes one): a run of more
# than two seconds (a budget of 4 KiB makes this one take three or so here;
# one that ends sooner is not held to it) shows its stage, rewritten in
# place and erased at the end; on a file, nothing. So does a run in memory,
# made to last by a reader that waits three seconds before it reads (its
# output is more than a pipe holds).
awk 'BEGIN { print "join(A)"; print "A(a int)"; for (i = 0; i < 30000; i++) print i }' > in_memory.txt
for command in "--memory 4K large.txt out.txt" "in_memory.txt" "--result-only in_memory.txt"; do
  reader=""
  case $command in *in_memory.txt) reader=" | { sleep 3; cat > /dev/null; }" ;; esac
  start=$(date +%s%N)
  script -qec "'$natjoin' $command$reader" /dev/null > terminal.txt 2>&1 < /dev/null
  milliseconds=$((($(date +%s%N) - start) / 1000000))
  if [ "$milliseconds" -gt 2500 ]; then
    grep -qaE $'\rnatjoin: (reading|parsing|partitioning|joining|merging|writing)' terminal.txt ||
      fail "progress $command: no stage on the terminal: $(head -c 100 terminal.txt | od -c | head -3)"
  fi
  if [ -s terminal.txt ]; then
    [ "$(tail -c 1 terminal.txt | od -An -c | tr -d ' ')" = '\r' ] ||
      fail "progress $command: the line is not erased at the end"
    [ -z "$(tr '\r' '\n' < terminal.txt | grep -av -e '^natjoin: [a-z][a-z ]*\( *[0-9]*%\)\? *$' -e '^ *$')" ] ||
      fail "progress $command: other text on the terminal: $(head -c 100 terminal.txt)"
  fi
  # shellcheck disable=SC2086
  "$natjoin" $command > /dev/null 2> stderr.txt || fail "progress $command: exit status $?"
  [ -s stderr.txt ] && fail "progress $command: shown on a file: $(head -c 100 stderr.txt)"
done
# many_to_one.txt without the leading zeros that get it warnings, which the
# terminal would show among the progress lines.
sed -E 's/(^|,)0([0-9])/\1\2/g' many_to_one.txt > progress.txt
if command -v script > /dev/null; then
  # A run that ends within two seconds shows nothing (one that takes longer
  # here, under load, is not held to it).
  start=$(date +%s%N)
  script -qec "'$natjoin' --memory 3K progress.txt out.txt" /dev/null > terminal.txt 2>&1 < /dev/null
  milliseconds=$((($(date +%s%N) - start) / 1000000))
  if [ "$milliseconds" -lt 1500 ]; then
    [ -s terminal.txt ] && fail "progress: shown on a run of ${milliseconds} ms: $(head -c 100 terminal.txt | od -c | head -3)"
  fi
  # Each line as the terminal shows it, a line rewritten over the one before
  # it, is a stage and how far it is, or blank: a shorter line erases the
  # end of a longer one. The shim's fast clock plays a long run, through
  # every stage, in a fraction of a second.
  if [ -n "$shim" ]; then
    # The line is drawn by a thread of its own, which a loaded machine may
    # not run while a short stage lasts: a few tries to see every stage.
    for try in 1 2 3; do
      script -qec "LD_PRELOAD='$shim' NATJOIN_SHIM_CLOCK_SPEED=1000 '$natjoin' --memory 3K progress.txt out.txt" \
        /dev/null > terminal.txt 2>&1 < /dev/null
      grep -qa partitioning terminal.txt && grep -qa joining terminal.txt && break
    done
    grep -qa partitioning terminal.txt && grep -qa joining terminal.txt ||
      fail "progress, fast clock: stages missing: $(head -c 100 terminal.txt | od -c | head -3)"
    garbled=$(awk 'BEGIN { RS = "\r" } NR > 1 { screen = $0 substr(screen, length($0) + 1)
      if (screen !~ /^natjoin: [a-z][a-z ]*[a-z]( +[0-9]+%)? *$/ && screen !~ /^ *$/) { print screen; exit } }' terminal.txt)
    [ -z "$garbled" ] || fail "progress, fast clock: the terminal shows '$garbled'"
    # A merge in several passes (partitions by key, runs of a few rows, eight
    # merged at once) shows one percentage for the whole merge, which never
    # goes back: a pass that starts does not show 0% again.
    awk 'BEGIN { print "join(A, B)"; print "A(b int, k int)"; for (i = 0; i < 20000; i++) print i "," i % 500
      print ""; print "B(k int, z int)"; for (i = 0; i < 2000; i++) print i % 500 "," i }' > passes.txt
    "$natjoin" passes.txt passes.expected
    # As above, the drawing thread may miss the merge's last moments on a
    # loaded machine: a few tries to see it whole.
    for try in 1 2 3; do
      script -qec "LD_PRELOAD='$shim' NATJOIN_SHIM_CLOCK_SPEED=1000 '$natjoin' --memory 3K passes.txt passes.out" \
        /dev/null > terminal.txt 2>&1 < /dev/null
      grep -qa 'merging 100%' terminal.txt && break
    done
    cmp -s passes.expected passes.out || fail "progress, merge passes: output differs"
    backwards=$(awk 'BEGIN { RS = "\r" } /^natjoin: merging/ { match($0, /[0-9]+%/); shown = substr($0, RSTART, RLENGTH - 1) + 0
      if (seen && shown < last) { print last "% then " $0; exit } seen = 1; last = shown }' terminal.txt)
    [ -z "$backwards" ] || fail "progress, merge passes: the percentage went back: $backwards"
    grep -qa 'merging 100%' terminal.txt || fail "progress, merge passes: no whole merge: $(head -c 100 terminal.txt)"
    rm -f passes.*
  fi
fi

# A file system without unnamed temporary files: named ones, removed at once,
# leave nothing behind.
if [ -n "$shim" ]; then
  LD_PRELOAD=$shim NATJOIN_SHIM_NO_TMPFILE=1 "$natjoin" --memory 3K hot_key.txt hot_key.out 2> stderr.txt ||
    fail "named temporary files: exit status $?, $(cat stderr.txt)"
  cmp -s hot_key.expected hot_key.out || fail "named temporary files: output differs"
  [ -z "$(ls -A tmp)" ] || fail "named temporary files: left in the temporary folder: $(ls -A tmp)"
fi

# A temporary folder that is missing, given by TMPDIR or --temp-dir (which
# wins), or full (a file size limit stands for a full disk).
echo "keep me" > out.txt
TMPDIR=$work/nowhere expect missing_tmpdir 1 \
  "natjoin: error: cannot create a temporary file in folder '$work/nowhere': No such file or directory" -- \
  --memory 1K many_to_one.txt out.txt
untouched missing_tmpdir out.txt
expect missing_temp_dir 1 "natjoin: error: cannot create a temporary file in folder 'nowhere': No such file or directory" -- \
  --memory 1K --temp-dir nowhere many_to_one.txt out.txt
untouched missing_temp_dir out.txt
# (many_to_one.txt holds keys such as 014 that lose their partner 14: warned.)
TMPDIR=$work/nowhere "$natjoin" --memory 1K --temp-dir tmp many_to_one.txt out.txt 2> stderr.txt ||
  fail "temp_dir_wins: exit status $?"
grep -v -q -e '^natjoin: warning: ' -e '^ *[0-9]* | ' stderr.txt && fail "temp_dir_wins: stderr '$(cat stderr.txt)'"
cmp -s many_to_one.expected out.txt || fail "temp_dir_wins: output differs"
echo "keep me" > out.txt
(ulimit -f 64; "$natjoin" --memory 64K many_to_one.txt out.txt > stdout.txt 2> stderr.txt; echo $? > status)
[ "$(cat status)" = 1 ] || fail "full_temp_dir: exit status $(cat status)"
[ "$(cat stderr.txt)" = "natjoin: error: cannot write a temporary file in folder '$work/tmp': File too large" ] ||
  fail "full_temp_dir: stderr '$(cat stderr.txt)'"
untouched full_temp_dir out.txt

# A folder closed to natjoin, checked as an unprivileged user (root writes anywhere).
if [ "$(id -u)" != 0 ] || command -v setpriv > /dev/null; then
  as_user=()
  if [ "$(id -u)" = 0 ]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chmod 755 "$work"
  fi
  mkdir -m 777 shared && mkdir -m 555 shared/closed && cp many_to_one.txt shared/ && chmod 644 shared/many_to_one.txt
  echo "keep me" > shared/out.txt && chmod 666 shared/out.txt
  # The user's own: another user's file is refused before the folder is tried.
  [ "$(id -u)" = 0 ] && chown 65534:65534 shared/out.txt
  "${as_user[@]}" "$natjoin" --memory 1K --temp-dir shared/closed shared/many_to_one.txt shared/out.txt > stdout.txt 2> stderr.txt
  status=$?
  [ "$status" = 1 ] || fail "closed_temp_dir: exit status $status"
  [ "$(cat stderr.txt)" = "natjoin: error: cannot create a temporary file in folder 'shared/closed': Permission denied" ] ||
    fail "closed_temp_dir: stderr '$(cat stderr.txt)'"
  [ "$(cat shared/out.txt)" = "keep me" ] || fail "closed_temp_dir: output file was changed"
fi

# A signal while the result is written: natjoin is stopped once the result's
# schema line is in the output's temporary file, sent the signal and let go.
# In large.txt the partitions are ranges of the first column, dept, and go
# out one by one; in by_key.txt the first column, a, is in A alone and B is
# too large to join every partition whole, so the partitions are by key and
# the result is written as their runs are merged.
# (A script's background jobs ignore SIGINT unless told otherwise.)
awk 'BEGIN {
  print "join(A, B)"; print "A(a int, k int)"; for (i = 0; i < 300000; i++) printf "%d,%d\n", (i * 7919) % 300000, i % 5000
  print ""; print "B(k int, z int)"; for (i = 0; i < 30000; i++) printf "%d,%d\n", i % 5000, i
}' > by_key.txt
for input in large by_key; do
  for signal in INT TERM HUP; do
    echo "keep me" > out.txt
    stop_once_written . "result(" env --default-signal=INT,TERM,HUP ${shim:+LD_PRELOAD=$shim NATJOIN_SHIM_NO_TMPFILE=1} \
      "$natjoin" --memory 256K "$input.txt" out.txt
    if [ -z "$opened" ]; then
      fail "signal $signal, $input: the result was never written"
    fi
    kill -"$signal" "$pid"
    kill -CONT "$pid"
    wait "$pid" 2> /dev/null
    status=$?
    [ "$status" = $((128 + $(kill -l "$signal"))) ] || fail "signal $signal, $input: exit status $status"
    untouched "signal $signal, $input" out.txt
  done
done

finish "out-of-core"

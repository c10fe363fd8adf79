#!/usr/bin/env bash
# Inputs at the limits of shape: one huge row line, one huge value, values
# of lengths around 255 bytes, a very wide schema, very many tables, a join line
# naming very many tables, tables of many repeated rows or keys, tables joined
# with themselves whose pairs all repeat two rows, a million empty lines, and
# files whose last byte lies at the end of the memory they are read into.
# Each must end normally with the right result; the inputs are generated
# here, not stored.
# usage: scale.sh NATJOIN
source "$(dirname "$(realpath "$0")")/common.sh" "$1"

# check NAME EXPECTED_LAST_LINES: runs natjoin on NAME.txt; the output must end with the given lines.
check() {
  local name=$1 expected=$2
  timeout 120 "$natjoin" "$name.txt" "$name.out" 2> "$name.err"
  local status=$?
  if [ "$status" != 0 ]; then
    fail "$name: exit status $status, $(head -c 300 "$name.err")"
    return
  fi
  local lines
  lines=$(printf '%s\n' "$expected" | wc -l)
  [ "$(tail -n "$lines" "$name.out")" = "$expected" ] || fail "$name: output ends with '$(tail -n "$lines" "$name.out" | head -c 300)'"
  rm -f "$name.txt" "$name.out"
}

# ends_with NAME TEXT: runs natjoin on NAME.txt; the output must end with TEXT, line ends written as '|'.
ends_with() {
  local name=$1 expected=$2
  timeout 120 "$natjoin" "$name.txt" "$name.out" 2> "$name.err" || fail "$name: $(head -c 300 "$name.err")"
  local got
  got=$(tail -c "${#expected}" "$name.out" | tr '\n' '|')
  [ "$got" = "$expected" ] || fail "$name: output ends with '$got'"
  rm -f "$name".*
}

# A row line of 100 MB: ten million values.
{ echo "join(T)"; echo "T(a int, b int)"; head -c 50000000 /dev/zero | tr '\0' '7' | sed 's/7\{5\}/&,/g' | tr -d '\n'; echo "1"; } > long_line.txt
check long_line $'result(a int, b int)\n77777,77777'

# A value of 20 MB, joined on, through an intermediate result.
value=$(head -c 20000000 /dev/zero | tr '\0' 'x')
printf "join(A, B, C)\nA(k char(8), v int)\n'%s',1\n'y',2\n\nB(k char(8), w int)\n'%s',3\n'y',4\n\nC(w int, z int)\n3,5\n4,6\n" \
  "$value" "$value" > long_value.txt
timeout 120 "$natjoin" long_value.txt long_value.out 2> long_value.err || fail "long_value: $(cat long_value.err)"
[ "$(tail -n 2 long_value.out | head -n 1)" = "'$value',1,3,5" ] || fail "long_value: the row with the long value is wrong"
[ "$(tail -n 1 long_value.out)" = "'y',2,4,6" ] || fail "long_value: the last row is wrong"
unset value
rm -f long_value.*

# 100 rows that share one value of 400,000 bytes, to be ranked: the sort
# reads the value once for every 8 of its bytes, and measuring it at each
# reading would take minutes.
value=$(head -c 399998 /dev/zero | tr '\0' x)
{ printf "join(A, B)\nA(k char(8), v int)\n"; for i in $(seq 0 99); do printf "'%s',%d\n" "$value" "$i"; done
  printf "\nB(v int, w int)\n"; seq 0 99 | sed 's/.*/&,&/'; } > same_long_values.txt
unset value
ends_with same_long_values "',99,99|"

# Values of 254, 255 and 256 bytes, quotes included: where the lengths of
# values stop being counted within a byte. Joined through an intermediate
# result.
long=255
{ echo "join(T, T, T)"; echo "T(a char(8), b int)"
  for length in $((long + 1)) $((long - 1)) $long; do
    printf "'"; head -c $((length - 2)) /dev/zero | tr '\0' x; printf "',%d\n" "$length"
  done; } > lengths.txt
if timeout 120 "$natjoin" lengths.txt lengths.out 2> lengths.err; then
  [ "$(tail -n 4 lengths.out | tr -d x)" = "result(a char(8), b int)
'',$((long - 1))
'',$long
'',$((long + 1))" ] || fail "lengths: the result rows are wrong"
  [ "$(tail -n 3 lengths.out | awk -F, '{ print length($1) }' | paste -sd,)" = "$((long - 1)),$long,$((long + 1))" ] ||
    fail "lengths: a long value lost bytes"
else
  fail "lengths: exit status $?, $(head -c 300 lengths.err)"
fi
rm -f lengths.*

# A warning about a type of 20 MB: its message shows a window of the line,
# and costs that window's memory, not the line's (not under the sanitizers,
# which reserve more address space than the limit).
if [ -z "${NATJOIN_SANITIZED:-}" ]; then
  { printf 'join(T)\nT(a int, x '; head -c 20000000 /dev/zero | tr '\0' y; printf ')\n1,2\n'; } > long_type.txt
  (ulimit -v 600000; timeout 120 "$natjoin" long_type.txt long_type.out 2> long_type.err) ||
    fail "long_type: exit status $?, $(head -c 300 long_type.err)"
  [ "$(sed -n 2p long_type.err)" = "    2 | T(a int, x $(head -c 61 /dev/zero | tr '\0' y)..." ] ||
    fail "long_type: context '$(sed -n 2p long_type.err | head -c 300)'"
  rm -f long_type.*
fi

# A schema of 10,000 columns, with the table joined to itself.
{ echo "join(W, W)"; printf 'W(%s)\n' "$(seq -f 'c%g int' -s ', ' 1 10000)"; seq -s, 1 10000; seq -s, 1 10000; } > wide.txt
check wide "$(seq 1 10000 | sed 's/^/c/' | LC_ALL=C sort | sed 's/^c//' | paste -sd,)"

# 100,000 tables; the join names two of them.
awk 'BEGIN { print "join(T5, T99999)"; for (i = 0; i < 100000; i++) printf "\nT%d(k int, v%d int)\n1,%d\n", i, i, i }' > many_tables.txt
check many_tables $'result(k int, v5 int, v99999 int)\n1,5,99999'

# A join line that names one table 100,000 times.
{ printf 'join(T'; for i in $(seq 2 100000); do printf ', T'; done; echo ')'; echo "T(a int, b int)"; echo "2,1"; echo "1,2"; echo "2,1"; } > long_join.txt
check long_join $'result(a int, b int)\n1,2\n2,1'

# A table joined with itself, 200,000 rows of 10 distinct ones: the pairs of
# repeated rows must not be built (40 billion of them).
awk 'BEGIN { print "join(T)"; print "T(a int, b char(3))"; for (i = 0; i < 200000; i++) print (i % 10) ",'"'"'x'"'"'" }' > repeated_rows.txt
check repeated_rows "$(printf "%s\n" 0 1 2 3 4 5 6 7 8 | sed "s/\$/,'x'/")
9,'x'"

# A join line naming 10,000 different tables, each adding a column.
awk 'BEGIN { printf "join("; for (i = 0; i < 10000; i++) printf "%sT%d", (i ? ", " : ""), i; print ")";
             for (i = 0; i < 10000; i++) printf "\nT%d(c%d int)\n%d\n", i, i, i }' > many_columns_join.txt
check many_columns_join "$(seq 0 9999 | sed 's/^/c/' | LC_ALL=C sort | sed 's/^c//' | paste -sd,)"

# A join line naming 5,000 tables of two rows, each adding a column: the two
# rows of every intermediate result agree on all columns but the key, and
# ranking them column by column would take seconds.
awk 'BEGIN { printf "join("; for (i = 0; i < 5000; i++) printf "%sT%d", (i ? ", " : ""), i; print ")";
             for (i = 0; i < 5000; i++) printf "\nT%d(k int, c%d int)\n2,%d\n1,%d\n", i, i, i, i }' > two_row_tables.txt
check two_row_tables "$(seq 0 4999 | sed 's/^/c/' | LC_ALL=C sort | sed 's/^c//' | paste -sd,),1
$(seq 0 4999 | sed 's/^/c/' | LC_ALL=C sort | sed 's/^c//' | paste -sd,),2"

# A list of 10 keys repeated 100,000 times joined with 100,000 rows: each
# row comes once, not once per repetition of its key (a billion pairs).
awk 'BEGIN { print "join(Keys, Data)"; print "Keys(k int)"; for (i = 0; i < 100000; i++) print i % 10; print "";
             print "Data(k int, v int)"; for (i = 0; i < 100000; i++) print (i % 10) "," i }' > repeated_keys.txt
check repeated_keys $'9,99989\n9,99999'

# A table without columns, 100,000 rows, joined with itself: ten billion
# pairs, all giving the same empty row, must not be built.
awk 'BEGIN { print "join(A)"; print "A()"; for (i = 0; i < 100000; i++) print i }' > no_columns.txt
ends_with no_columns '|result()||'

# Rows repeated byte for byte: their pairs, 70,000 x 70,000 on one key or in
# a product, are too many to number, but give one result row; one table's
# repeated rows against distinct ones give a row for each of these.
repeated() {  # repeated ROWS KEY LEFT RIGHT: rows of A(KEY x) and B(KEY y)
  awk -v rows="$1" -v key="$2" -v left="$3" -v right="$4" 'BEGIN { prefix = key == "" ? "" : "1,"
    print "join(A, B)"; print "A(" key "x int)"; for (i = 0; i < rows; i++) print prefix (left == "i" ? i : left)
    print ""; print "B(" key "y int)"; for (i = 0; i < rows; i++) print prefix (right == "i" ? i : right) }'
}
repeated 70000 "k int, " 1 2 > repeated_on_one_key.txt
check repeated_on_one_key $'result(k int, x int, y int)\n1,1,2'
repeated 70000 "" 1 2 > repeated_in_a_product.txt
check repeated_in_a_product $'result(x int, y int)\n1,2'
repeated 70000 "k int, " i 2 > repeated_on_the_right.txt
ends_with repeated_on_the_right '|1,69998,2|1,69999,2|'
repeated 70000 "k int, " 1 i > repeated_on_the_left.txt
ends_with repeated_on_the_left '|1,1,69998|1,1,69999|'

# Rows equivalent but not the same text (`2x0`, `2x1`, ... are all 2): their
# 70,000 x 70,000 pairs, in a product or on one key, give one result row, and
# the warning counts every result row dropped, those of the rows left out
# included, as a run out of core counts them.
equivalent() {  # equivalent KEY: rows of A(KEY x) and B(KEY y)
  awk -v key="$1" 'BEGIN { prefix = key == "" ? "" : "1,"
    print "join(A, B)"; print "A(" key "x int)"; for (i = 0; i < 70000; i++) print prefix "2x" i
    print ""; print "B(" key "y int)"; for (i = 0; i < 70000; i++) print prefix "3y" i }'
}
equivalent "" > equivalent_in_a_product.txt
check equivalent_in_a_product $'result(x int, y int)\n2x0,3y0'
equivalent "k int, " > equivalent_on_one_key.txt
check equivalent_on_one_key $'result(k int, x int, y int)\n1,2x0,3y0'
grep -qx "natjoin: warning: result rows dropped as equivalent to rows of other text: 4899999996 more not shown" \
  equivalent_on_one_key.err || fail "equivalent_on_one_key: warnings '$(tail -c 300 equivalent_on_one_key.err)'"

# A column of 100,000 values alternating between a quoted one and an empty
# one, joined with itself: two rows, the quoted value first.
awk 'BEGIN { print "join(A)"; print "A(v char(1))"; for (i = 0; i < 100000; i++) print (i % 2 ? "'"'"'a'"'"'" : " ") }' > alternating.txt
ends_with alternating "|result(v char(1))|'a'||"

# A group of 65,537 rows (a = 0) sorted by a column whose ranks leave a gap
# in it: the rank of b = 1 belongs to the one row of the other group.
awk 'BEGIN { print "join(T)"; print "T(a int, b int)"; print "1,1"; for (b = 65537; b >= 0; b--) if (b != 1) print "0," b }' \
  > group_with_gaps.txt
check group_with_gaps "result(a int, b int)
0,0
$(seq 2 65537 | sed 's/^/0,/')
1,1"

# A million empty lines between two tables.
{ echo "join(A, B)"; echo "A(x int)"; echo 1; head -c 1000000 /dev/zero | tr '\0' '\n'; echo "B(y int)"; echo 2; } > empty_lines.txt
check empty_lines $'result(x int, y int)\n1,2'

# Files that end in a short value without a line end, of sizes just below, at
# and above the steps in which the memory they are read into grows. A file is
# read into its size plus one byte: taken from the C++ heap below 2 MiB (where
# the sanitizers watch its end), and mapped in multiples of 2 MiB from there
# on, so that a read past the end of a file of 2 MiB less a few bytes faults.
header=$'join(T)\nT(a int, b int)\n1,'
for step in $((1 << 20)) $((2 << 20)) $((4 << 20)); do
  head -c "$step" /dev/zero | tr '\0' x > end.pad
  for size in $(seq $((step - 17)) $((step + 1))); do
    pad=$((size - ${#header} - 4))
    { printf '%s' "$header"; head -c "$pad" end.pad; printf '\n2,7'; } > end.txt
    "$natjoin" end.txt end.out 2> end.err
    status=$?
    if [ "$status" != 0 ]; then
      fail "end_of_file_at_${size}_bytes: exit status $status, $(head -c 300 end.err)"
    elif [ "$(stat -c %s end.out)" != $((2 * pad + 61)) ] || [ "$(tail -c 6 end.out)" != $'x\n2,7' ]; then
      fail "end_of_file_at_${size}_bytes: wrong output"
    fi
  done
done
rm -f end.*

# Line numbers past 2^31: an error at line 2,147,483,652. Needs 2 GiB of
# disk and memory and half a minute, so it runs only on request.
if [ -n "${NATJOIN_HUGE_INPUTS:-}" ]; then
  { echo "join(T)"; yes '' | head -n 2147483650; echo "T(x)"; } > many_lines.txt
  "$natjoin" many_lines.txt many_lines.out 2> many_lines.err
  [ "$(cat many_lines.err)" = "natjoin: error: many_lines.txt:2147483652: column 'x' has no type
    2147483652 | T(x)" ] || fail "many_lines: stderr '$(head -c 300 many_lines.err)'"
  rm -f many_lines.txt
fi

finish scale

#!/usr/bin/env bash
# Inputs at the limits of shape: one huge row line, one huge value, a very
# wide schema, very many tables, a join line naming very many tables, tables
# of many repeated rows or keys, tables joined with themselves whose pairs
# all repeat two rows, and a million empty lines. Each must end normally with the right result; the
# inputs are generated here, not stored.
# usage: scale.sh NATJOIN
source "$(dirname "$(realpath "$0")")/common.sh" "$1"

# check NAME EXPECTED_LAST_LINES: runs natjoin on NAME.txt; the output must end with the given lines.
check() {
  local name=$1 expected=$2
  if ! timeout 120 "$natjoin" "$name.txt" "$name.out" 2> "$name.err"; then
    fail "$name: exit status $?, $(head -c 300 "$name.err")"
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

# A value of 20 MB (beyond 16 MiB, which values are usually counted within),
# joined on, through an intermediate result.
value=$(head -c 20000000 /dev/zero | tr '\0' 'x')
printf "join(A, B, C)\nA(k char(8), v int)\n'%s',1\n'y',2\n\nB(k char(8), w int)\n'%s',3\n'y',4\n\nC(w int, z int)\n3,5\n4,6\n" \
  "$value" "$value" > long_value.txt
timeout 120 "$natjoin" long_value.txt long_value.out 2> long_value.err || fail "long_value: $(cat long_value.err)"
[ "$(tail -n 2 long_value.out | head -n 1)" = "'$value',1,3,5" ] || fail "long_value: the row with the long value is wrong"
[ "$(tail -n 1 long_value.out)" = "'y',2,4,6" ] || fail "long_value: the last row is wrong"
unset value
rm -f long_value.*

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

# A list of 10 keys repeated 100,000 times joined with 100,000 rows: each
# row comes once, not once per repetition of its key (a billion pairs).
awk 'BEGIN { print "join(Keys, Data)"; print "Keys(k int)"; for (i = 0; i < 100000; i++) print i % 10; print "";
             print "Data(k int, v int)"; for (i = 0; i < 100000; i++) print (i % 10) "," i }' > repeated_keys.txt
check repeated_keys $'9,99989\n9,99999'

# A table without columns, 100,000 rows, joined with itself: ten billion
# pairs, all giving the same empty row, must not be built.
awk 'BEGIN { print "join(A)"; print "A()"; for (i = 0; i < 100000; i++) print i }' > no_columns.txt
ends_with no_columns '|result()||'

# A column of 100,000 values alternating between a quoted one and an empty
# one, joined with itself: two rows, the empty value first.
awk 'BEGIN { print "join(A)"; print "A(v char(1))"; for (i = 0; i < 100000; i++) print (i % 2 ? "'"'"'a'"'"'" : " ") }' > alternating.txt
ends_with alternating "|result(v char(1))||'a'|"

# A million empty lines between two tables.
{ echo "join(A, B)"; echo "A(x int)"; echo 1; head -c 1000000 /dev/zero | tr '\0' '\n'; echo "B(y int)"; echo 2; } > empty_lines.txt
check empty_lines $'result(x int, y int)\n1,2'

finish scale

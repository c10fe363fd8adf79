#!/usr/bin/env bash
# Command-line and fault cases of the natjoin binary: arguments and options,
# unreadable inputs, unwritable or failing outputs. Each must give its
# message and exit status and leave an existing output file exactly as it
# was, with no temporary file behind.
# usage: faults.sh NATJOIN
source "$(dirname "$(realpath "$0")")/common.sh" "$1"

# untouched NAME FILE: FILE still holds "keep me" and no temporary file is next to it.
untouched() {
  [ "$(cat "$2")" = "keep me" ] || fail "$1: output file was changed"
  ls -a "$(dirname "$2")" | grep -q 'natjoin-' && fail "$1: temporary file left behind"
}

expect no_arguments 2 "natjoin: error: missing INPUT operand (to read standard input, give - as INPUT)$try" --
# Without OUTPUT the join goes to standard output.
expect one_argument 0 "" -- good.txt
[ "$(cat stdout.txt; echo x)" = "${expected_good}x" ] || fail "one_argument: stdout '$(cat stdout.txt)'"
expect unknown_option 2 "natjoin: error: unknown option '--frobnicate'$try" -- --frobnicate
# The help in the layout of GNU tools: the usage line first, then one line
# per option, the environment and each exit status.
help_lines=(
  "      --result-only    write only the result table: its schema line and rows"
  "      --strict         fail on any warning: exit 1, OUTPUT left as it was"
  "      --memory=SIZE    use about SIZE of memory: bytes, or with a suffix K,"
  "      --temp-dir=DIR   put temporary files in DIR (default: \$TMPDIR, or /tmp)"
  "  -h, --help           display this help and exit"
  "      --version        output version information and exit"
  "      --               end the options; every later argument is a path"
  "Environment:"
  "  NATJOIN_THREADS=N     use N threads (default: one per core)"
  "  NATJOIN_MEMORY=SIZE   as --memory=SIZE; the option wins"
  "Exit status:"
  "  0    success (warnings may have been shown)"
  "  1    unreadable or malformed input, unwritable output, operands that look"
  "  2    wrong usage: a missing or third operand, an unknown option or a bad SIZE"
  "  141  the reader of the output went away (as if ended by SIGPIPE)"
)
for option in --help -h; do
  expect "help $option" 0 "" -- "$option"
  [ "$(head -n 1 stdout.txt)" = "Usage: natjoin [OPTION]... INPUT [OUTPUT]" ] ||
    fail "help $option: first line '$(head -n 1 stdout.txt)'"
  for line in "${help_lines[@]}"; do
    grep -qxF -- "$line" stdout.txt || fail "help $option: no line '$line'"
  done
done
expect version 0 "" -- --version
grep -Eqx "natjoin [0-9]+\.[0-9]+\.[0-9]+" stdout.txt || fail "version: stdout '$(cat stdout.txt)'"
# Help and version text that cannot be written is a failure, not a success.
for option in --help --version; do
  for target in /dev/full closed; do
    [ "$target" = /dev/full ] && [ ! -w /dev/full ] && continue
    if [ "$target" = closed ]; then "$natjoin" "$option" >&- 2> stderr.txt; else "$natjoin" "$option" > "$target" 2> stderr.txt; fi
    got=$?
    [ "$got" = 1 ] || fail "$option to $target: exit status $got, expected 1"
    [ "$(cat stderr.txt)" = "natjoin: error: cannot write to standard output" ] || fail "$option to $target: stderr '$(cat stderr.txt)'"
  done
done

echo "keep me" > out.txt
expect missing_input 1 "natjoin: error: cannot open input file 'nope.txt': No such file or directory" -- nope.txt out.txt
untouched missing_input out.txt

mkdir adir
expect input_is_directory 1 "natjoin: error: cannot read input file 'adir': Is a directory" -- adir out.txt
untouched input_is_directory out.txt

: > empty.txt
expect empty_input 1 "natjoin: error: empty.txt:1: expected a join line such as 'join(Emp, Dept)', found an empty line" -- empty.txt out.txt
untouched empty_input out.txt

expect output_in_missing_directory 1 "natjoin: error: cannot open output file 'no/such/out.txt': No such file or directory" -- good.txt no/such/out.txt
expect output_is_directory 1 "natjoin: error: cannot open output file 'adir': Is a directory" -- good.txt adir

if [ -w /dev/full ]; then
  expect output_device_full 1 "natjoin: error: cannot write output file '/dev/full': No space left on device" -- good.txt /dev/full
  # Standard output is named so, not '-', which the user did not type.
  for output in - ""; do
    "$natjoin" good.txt $output > /dev/full 2> stderr.txt
    got=$?
    [ "$got" = 1 ] || fail "stdout_full '$output': exit status $got"
    [ "$(cat stderr.txt)" = "natjoin: error: cannot write standard output: No space left on device" ] ||
      fail "stdout_full '$output': stderr '$(cat stderr.txt)'"
  done
fi

# A third operand (a glob that matched one file too many, as in `natjoin
# *.txt`) is a usage error, before anything is read or written: taken as
# OUTPUT, the second would be lost. Options and "--" do not count.
echo "keep me" > lesson2.txt
for arguments in "good.txt lesson2.txt lesson3.txt" "good.txt lesson2.txt lesson3.txt lesson4.txt" \
  "-- good.txt lesson2.txt lesson3.txt" "good.txt lesson2.txt --strict lesson3.txt" "nope.txt lesson2.txt lesson3.txt"; do
  # shellcheck disable=SC2086
  expect "extra operand: $arguments" 2 "natjoin: error: extra operand 'lesson3.txt'$try" -- $arguments
  untouched "extra operand: $arguments" lesson2.txt
  [ -e lesson3.txt ] && fail "extra operand: $arguments: the extra operand was created"
done
expect "extra operand after --" 2 "natjoin: error: extra operand '--strict'$try" -- good.txt lesson2.txt -- --strict
untouched "extra operand after --" lesson2.txt

# Swapped operands: INPUT an earlier output (its last table is the result),
# OUTPUT a file that is not one. Refused, the file kept whole; a new file, an
# empty one, an earlier output (whole, or its result alone), or standard
# output is written as asked.
"$natjoin" good.txt lesson.out || fail "swapped: the first run failed"
printf 'join(A)\nA(x int)\n3\n' > lesson.txt
cp lesson.txt lesson.kept
expected_again=$'join(A)\n\nA(x int)\n2\n1\n\nresult(x int)\n1\n2\n\nresult(x int)\n1\n2\n'
swapped_message="natjoin: error: the operands look swapped: INPUT 'lesson.out' ends in a table named 'result', as an \
output of natjoin does, and OUTPUT 'lesson.txt' does not; it is left as it was. To replace it all the same, remove it \
first, or leave OUTPUT out to write to standard output"
for memory in "" "--memory=4K"; do
  # shellcheck disable=SC2086
  expect "swapped $memory" 1 "$swapped_message" -- $memory lesson.out lesson.txt
  cmp -s lesson.txt lesson.kept || fail "swapped $memory: lesson.txt was changed"
  ls -a | grep -q 'natjoin-' && fail "swapped $memory: temporary file left behind"
  # A text of any other kind is kept as well: no empty line, lines of blanks.
  printf 'notes\n  \nmore notes' > notes.txt
  # shellcheck disable=SC2086
  "$natjoin" $memory lesson.out notes.txt 2> /dev/null && fail "swapped $memory: notes.txt replaced"
  [ "$(cat notes.txt)" = $'notes\n  \nmore notes' ] || fail "swapped $memory: notes.txt was changed"
  for output in new.out empty.out again.out result_only.out; do
    rm -f new.out && : > empty.out && cp lesson.out again.out
    "$natjoin" --result-only good.txt result_only.out
    # shellcheck disable=SC2086
    expect "not swapped $memory $output" 0 "" -- $memory lesson.out $output
    [ "$(cat $output; echo x)" = "${expected_again}x" ] || fail "not swapped $memory $output: wrong output"
  done
  # shellcheck disable=SC2086
  expect "not swapped $memory, to stdout" 0 "" -- $memory lesson.out
  [ "$(cat stdout.txt; echo x)" = "${expected_again}x" ] || fail "not swapped $memory, to stdout: wrong output"
done

cp good.txt same.txt
expect same_file_for_input_and_output 0 "" -- same.txt same.txt
[ "$(cat same.txt; echo x)" = "${expected_good}x" ] || fail "same_file: wrong output"

# Permission bits of a replaced file stay; a new file gets 0666 less the umask.
echo "old" > modes.txt && chmod 640 modes.txt
expect keeps_mode 0 "" -- good.txt modes.txt
[ "$(stat -c %a modes.txt)" = 640 ] || fail "keeps_mode: mode is $(stat -c %a modes.txt)"
(umask 027 && "$natjoin" good.txt fresh.txt)
[ "$(stat -c %a fresh.txt)" = 640 ] || fail "new_file_mode: mode is $(stat -c %a fresh.txt)"

# A symbolic link stays a link; its target is replaced.
echo "old" > target.txt && ln -s target.txt link.txt
expect through_symlink 0 "" -- good.txt link.txt
[ -L link.txt ] || fail "through_symlink: the link was replaced"
[ "$(cat target.txt; echo x)" = "${expected_good}x" ] || fail "through_symlink: target not written"

# A link to a file yet to be made: the file is made, the link stays.
mkdir linked && ln -s made.txt linked/dangling.txt
expect through_dangling_symlink 0 "" -- good.txt linked/dangling.txt
[ -L linked/dangling.txt ] || fail "through_dangling_symlink: the link was replaced"
[ "$(cat linked/made.txt; echo x)" = "${expected_good}x" ] || fail "through_dangling_symlink: target not written"

# A link into a folder that does not exist: refused, as a redirection
# refuses it, and the link stays.
ln -s missing/x.txt into_missing_folder
expect link_into_missing_folder 1 \
  "natjoin: error: cannot open output file 'into_missing_folder': No such file or directory" -- good.txt into_missing_folder
[ -L into_missing_folder ] || fail "link_into_missing_folder: the link was replaced"
[ -e missing ] && fail "link_into_missing_folder: the folder was made"

# Writing a pipe goes straight through.
[ "$("$natjoin" good.txt /dev/stdout; echo x)" = "${expected_good}x" ] || fail "to_stdout: wrong output"

# A write that fails part way (file size limit) keeps the old file.
{ echo "join(A, B)"; echo "A(a int)"; seq 1 200; echo; echo "B(b int)"; seq 1 50; } > product.txt
echo "keep me" > big.txt
# SIGXFSZ reset to its default, which ends a process: natjoin must set it aside itself.
(ulimit -f 8; env --default-signal=XFSZ "$natjoin" product.txt big.txt > stdout.txt 2> stderr.txt; echo $? > status)
[ "$(cat status)" = 1 ] || fail "file_size_limit: exit status $(cat status)"
grep -q "^natjoin: error: cannot write output file 'big.txt': File too large$" stderr.txt || fail "file_size_limit: stderr '$(cat stderr.txt)'"
untouched file_size_limit big.txt

# pairs_of KEY GROUP...: join(A, B) of two tables whose rows are all
# distinct. Without KEY (""), one GROUP "ROWS_A:ROWS_B" and every row of A
# matching every row of B: a product. With KEY ("k int, "), a hash join in
# which the i-th GROUP gives key i that many rows in A and in B.
pairs_of() {
  local key=$1
  shift
  awk -v key="$key" -v groups="$*" 'BEGIN { count = split(groups, group, " "); print "join(A, B)"
    for (side = 1; side <= 2; side++) {
      if (side == 2) print ""
      print (side == 1 ? "A(" key "a" : "B(" key "b") " int)"
      for (g = 1; g <= count; g++) {
        split(group[g], rows, ":")
        for (i = 0; i < rows[side]; i++) print (key == "" ? "" : g ",") i
      } } }'
}

# Joins whose pairs are too many to hold in memory are not refused, at any
# budget: they go on out of core, which has no limit of pairs, and fail only
# where the disk does. Their output, tens of gigabytes, is cut short by a
# limit of 4 MiB on file size, which the temporary files reach first.
# beyond_memory NAME KEY GROUPS [ADDRESS_SPACE_KIB]: pairs_of KEY GROUPS so
# stopped, under that limit of the address space if given.
beyond_memory() {
  local name=$1 key=$2 groups=$3 address_space=${4:-}
  pairs_of "$key" $groups > beyond_memory.txt
  echo "keep me" > beyond_memory_out.txt
  (ulimit -f 4096 -c 0; [ -z "$address_space" ] || ulimit -v "$address_space"; "$natjoin" --temp-dir spill beyond_memory.txt beyond_memory_out.txt \
    > stdout.txt 2> stderr.txt; echo $? > status)
  [ "$(cat status)" = 1 ] || fail "$name: exit status $(cat status)"
  [ "$(cat stderr.txt)" = "natjoin: error: cannot write a temporary file in folder 'spill': File too large" ] ||
    fail "$name: stderr '$(cat stderr.txt)'"
  untouched "$name" beyond_memory_out.txt
  [ -z "$(ls -A spill)" ] || fail "$name: temporary file left behind"
}
mkdir spill
# Pairs that 32 bits cannot number: products and hash joins well past the
# limit and exactly at it (4,294,967,295 pairs: 65,535 x 65,537, or 65,535 x
# 65,536 on one key and 1 x 65,535 on another).
too_large=("" 70000:70000 "k int, " 70000:70000 "" 65535:65537 "k int, " "65535:65536 1:65535")
for ((i = 0; i < ${#too_large[@]}; i += 2)); do
  beyond_memory "too_large ${too_large[i + 1]}${too_large[i]:+ on keys}" "${too_large[i]}" "${too_large[i + 1]}"
done
# Pairs that can be numbered but not held in this machine's memory (65,000 x
# 65,000 need some 135 GB at 32 bytes a pair): a product, a hash join whose
# rows all share one key, and one of a pair below the limit (4,294,967,294).
if [ "$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo)" -lt $((120 * 1024 * 1024)) ]; then
  beyond=("" 65000:65000 "k int, " 65000:65000 "k int, " "65535:65536 1:65534")
  for ((i = 0; i < ${#beyond[@]}; i += 2)); do
    beyond_memory "beyond_memory ${beyond[i + 1]}${beyond[i]:+ on keys}" "${beyond[i]}" "${beyond[i + 1]}"
  done
fi
rm -f beyond_memory.txt

if [ -z "${NATJOIN_SANITIZED:-}" ]; then
# Nor under a limit of the address space that the pairs do not fit: a
# product of two 30,000-row tables under 1 GiB (not under the sanitizers,
# which reserve more address space than that).
beyond_memory address_space_limit "" 30000:30000 1048576
rm -f beyond_memory.txt
# By default the budget is half of what a limit of the address space leaves:
# under 100 MB, a product of 2,000 x 1,500 rows, which a run in memory could
# not hold, goes out of core (on two threads: each thread's stack counts
# against the limit).
pairs_of "" 2000:1500 > limited.txt
"$natjoin" limited.txt limited.expected
(ulimit -v 100000; ulimit -c 0; NATJOIN_THREADS=2 "$natjoin" limited.txt limited.out > stdout.txt 2> stderr.txt; echo $? > status)
[ "$(cat status)" = 0 ] || fail "address_space_budget: exit status $(cat status), $(cat stderr.txt)"
cmp -s limited.expected limited.out || fail "address_space_budget: output differs"
rm -f limited.*
fi

# Permissions, checked as an unprivileged user (root reads and writes anything).
if [ "$(id -u)" != 0 ] || command -v setpriv > /dev/null; then
  mkdir shared && chmod 777 shared
  cp good.txt shared/secret.txt && chmod 000 shared/secret.txt
  cp good.txt shared/good.txt && chmod 644 shared/good.txt
  echo "keep me" > shared/out.txt && chmod 666 shared/out.txt
  echo "keep me" > shared/readonly.txt && chmod 444 shared/readonly.txt
  mkdir locked && echo "keep me" > locked/out.txt && chmod 666 locked/out.txt && chmod 555 locked
  if [ "$(id -u)" = 0 ]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chmod 755 "$work"
  fi
  expect unreadable_input 1 "natjoin: error: cannot open input file 'shared/secret.txt': Permission denied" -- \
    shared/secret.txt shared/out.txt
  untouched unreadable_input shared/out.txt
  expect readonly_output 1 "natjoin: error: cannot open output file 'shared/readonly.txt': Permission denied" -- \
    shared/good.txt shared/readonly.txt
  untouched readonly_output shared/readonly.txt
  expect unwritable_directory 1 \
    "natjoin: error: cannot create a temporary file beside output file 'locked/out.txt': Permission denied" -- \
    shared/good.txt locked/out.txt
  untouched unwritable_directory locked/out.txt
  as_user=()
fi

finish fault

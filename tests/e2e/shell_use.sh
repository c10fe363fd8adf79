#!/usr/bin/env bash
# natjoin as a shell user runs it: standard streams, "-" and open descriptors
# written in place (a socket too), or refused when open only for reading;
# options and operands; output through links, to odd and long names, with
# owners kept; a reader that stops early; signals during a slow write.
# Every case checks the files around it as well as the status.
# usage: shell_use.sh NATJOIN
source "$(dirname "$(realpath "$0")")/common.sh" "$1"

# holds NAME FILE TEXT: FILE holds exactly TEXT.
holds() { [ "$(cat "$2"; echo x)" = "${3}x" ] || fail "$1: $2 holds '$(head -c 300 "$2")'"; }
# succeeds NAME COMMAND...: COMMAND exits with status 0.
succeeds() {
  local name=$1
  shift
  "$@" || fail "$name: exit status $?"
}
# clean NAME DIR: no temporary file of natjoin is left in DIR.
clean() { ls -a "$2" | grep -q 'natjoin-' && fail "$1: temporary file left in $2: $(ls -a "$2" | grep natjoin-)"; }

# ---- Standard output and open descriptors: written in place, at their
# position, in append mode when opened so, never truncated or replaced.
for path in /dev/stdout - /dev/fd/1 /proc/self/fd/1; do
  echo header > log
  { echo before; "$natjoin" good.txt "$path"; echo after; } >> log
  holds "in_place $path" log "header"$'\n'"before"$'\n'"${expected_good}after"$'\n'
done
echo header > log && "$natjoin" good.txt /dev/stdout >> log
holds append_to_stdout log "header"$'\n'"${expected_good}"
echo header > log && "$natjoin" good.txt /dev/fd/3 3>> log
holds append_to_descriptor_3 log "header"$'\n'"${expected_good}"
echo header > log && "$natjoin" good.txt /dev/stderr 2>> log
holds append_to_stderr log "header"$'\n'"${expected_good}"
"$natjoin" good.txt /dev/fd/7 2> stderr.txt
[ $? = 1 ] || fail "closed_descriptor: exit status"
holds closed_descriptor stderr.txt $'natjoin: error: cannot open output file \'/dev/fd/7\': Bad file descriptor\n'
# Each name of standard output means that descriptor, not the file behind
# it: one open only for reading is refused, the file left as it was, and a
# socket (which no path opens) is written.
for path in - /dev/stdout /dev/fd/1 /proc/self/fd/1; do
  echo "keep me" > read_only.txt
  "$natjoin" good.txt "$path" 1< read_only.txt 2> stderr.txt
  [ $? = 1 ] || fail "read_only_stdout $path: exit status"
  named="'$path'"
  [ "$path" = - ] && named="standard output"
  grep -qF "$named" stderr.txt || fail "read_only_stdout $path: stderr '$(cat stderr.txt)'"
  holds "read_only_stdout $path" read_only.txt $'keep me\n'
done
if command -v python3 > /dev/null; then
  for path in - /dev/stdout /dev/fd/1 /proc/self/fd/1; do
    python3 -c 'import socket, subprocess, sys
ours, theirs = socket.socketpair()
run = subprocess.Popen(sys.argv[1:], stdout=theirs)
theirs.close()
sys.stdout.buffer.write(b"".join(iter(lambda: ours.recv(65536), b"")))
sys.exit(run.wait())' "$natjoin" good.txt "$path" > socket.out 2> stderr.txt || fail "socket_stdout $path: exit status $?, $(cat stderr.txt)"
    holds "socket_stdout $path" socket.out "$expected_good"
  done
fi

# ---- "-": standard input as INPUT; "./-" is a file named "-"; options
# come before "--", and an unknown one creates nothing.
succeeds stdin_input "$natjoin" - from_stdin.txt < good.txt; holds stdin_input from_stdin.txt "$expected_good"
[ "$(cat good.txt | "$natjoin" - -; echo x)" = "${expected_good}x" ] || fail "stdin_to_stdout: wrong output"
cp good.txt ./- && succeeds dash_file_as_input "$natjoin" ./- ./-.out; holds dash_file_as_input ./-.out "$expected_good"
rm ./- && succeeds dash_file_as_output "$natjoin" good.txt ./-; holds dash_file_as_output ./- "$expected_good"
cp good.txt ./-in.txt && succeeds after_double_dash "$natjoin" -- -in.txt -out.txt; holds after_double_dash ./-out.txt "$expected_good"
cp good.txt ./-- && succeeds file_named_double_dash "$natjoin" -- -- dashes.out; holds file_named_double_dash dashes.out "$expected_good"
for arguments in "--frobnicate good.txt new.txt" "good.txt new.txt -x" "-x good.txt new.txt"; do
  bad=$(printf '%s\n' $arguments | grep '^-')
  "$natjoin" $arguments > stdout.txt 2> stderr.txt
  [ $? = 2 ] || fail "unknown_option $arguments: exit status"
  holds "unknown_option $arguments" stderr.txt "natjoin: error: unknown option '$bad'$try"$'\n'
  [ -e new.txt ] && fail "unknown_option $arguments: created the output" && rm -f new.txt
done

# ---- Links are followed by the kernel, as a redirection follows them.
# A chain of two links to a missing file: the file is made, both links stay.
ln -s link2 chain && ln -s made.txt link2
succeeds chain_of_links "$natjoin" good.txt chain; holds chain_of_links made.txt "$expected_good"
[ -L chain ] && [ -L link2 ] || fail "chain_of_links: a link was replaced"
# A link into another folder: the file there is replaced, the link stays.
mkdir elsewhere && echo old > elsewhere/real.txt && ln -s elsewhere/real.txt across
succeeds link_across "$natjoin" good.txt across; holds link_across elsewhere/real.txt "$expected_good"
[ -L across ] || fail "link_across: the link was replaced"
clean link_across . && clean link_across elsewhere
# A failed run through a link to a missing file leaves no file behind.
{ echo "join(A, B)"; echo "A(a int)"; seq 1 200; echo; echo "B(b int)"; seq 1 50; } > product.txt
ln -s never.txt dangling
(ulimit -f 8; env --default-signal=XFSZ "$natjoin" product.txt dangling 2> /dev/null; echo $? > status)
[ "$(cat status)" = 1 ] || fail "failed_through_dangling_link: exit status $(cat status)"
[ -e never.txt ] && fail "failed_through_dangling_link: left never.txt behind"
[ -L dangling ] || fail "failed_through_dangling_link: the link was replaced"
# In a sticky world-writable folder, the kernel refuses to follow another
# user's link (where that protection is on).
if [ "$(id -u)" = 0 ] && [ "$(cat /proc/sys/fs/protected_symlinks 2> /dev/null)" = 1 ]; then
  mkdir sticky && chmod 1777 sticky && chmod 755 "$work" && echo "keep me" > victim.txt
  setpriv --reuid=65534 --regid=65534 --clear-groups ln -s "$work/victim.txt" sticky/trap
  "$natjoin" good.txt sticky/trap 2> stderr.txt
  [ $? = 1 ] || fail "sticky_link: exit status"
  holds sticky_link victim.txt $'keep me\n'
  holds sticky_link stderr.txt $'natjoin: error: cannot open output file \'sticky/trap\': Permission denied\n'
fi

# ---- Odd and long names: the temporary file has a short name of its own.
long=$(printf 'n%.0s' $(seq 255))
succeeds long_name "$natjoin" good.txt "$long"; holds long_name "$long" "$expected_good"
echo old > "$long" && succeeds long_name_replaced "$natjoin" good.txt "$long"; holds long_name_replaced "$long" "$expected_good"
odd=$'odd name\n-- \\.txt'
succeeds odd_name "$natjoin" good.txt "$odd"; holds odd_name "$odd" "$expected_good"
clean names .

# ---- A replaced file keeps its owner, group and mode; a file with other
# hard links is replaced, so the other names keep the old text.
echo old > linked_a && ln linked_a linked_b
succeeds hard_link "$natjoin" good.txt linked_a; holds hard_link linked_a "$expected_good" && holds hard_link linked_b $'old\n'
if [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null; then
  echo old > owned.txt && chown 65534:65534 owned.txt && chmod 640 owned.txt
  succeeds owner_kept "$natjoin" good.txt owned.txt; holds owner_kept owned.txt "$expected_good"
  [ "$(stat -c %u:%g:%a owned.txt)" = 65534:65534:640 ] || fail "owner_kept: $(stat -c %u:%g:%a owned.txt)"
  # A group that is not the writer's first one is kept when the writer is in it.
  mkdir team && chmod 777 team && chmod 755 "$work"
  echo old > team/mine.txt && chown 65534:100 team/mine.txt && chmod 664 team/mine.txt
  setpriv --reuid=65534 --regid=65534 --groups=100 "$natjoin" good.txt team/mine.txt
  holds group_kept team/mine.txt "$expected_good"
  [ "$(stat -c %u:%g:%a team/mine.txt)" = 65534:100:664 ] || fail "group_kept: $(stat -c %u:%g:%a team/mine.txt)"
  # In a shared folder, another user's file that the writer may write: its
  # replacement would be the writer's, to chmod. Refused, the file whole and
  # the shell's redirection suggested, which writes it in place, owner kept.
  echo old > team/shared.txt && chown 0:100 team/shared.txt && chmod 664 team/shared.txt
  setpriv --reuid=65534 --regid=65534 --groups=100 "$natjoin" good.txt team/shared.txt 2> stderr.txt
  [ $? = 1 ] || fail "owner_not_kept: exit status"
  holds owner_not_kept team/shared.txt $'old\n'
  holds owner_not_kept stderr.txt "natjoin: error: cannot replace output file 'team/shared.txt': it belongs to \
another user, and the file put in its place would belong to you; to write it in place, keeping its owner, use a shell \
redirection: natjoin INPUT > 'team/shared.txt'"$'\n'
  clean owner_not_kept team
  # The shell runs as that user and opens the file, so it runs a copy of
  # natjoin that the user may reach (setpriv itself reaches natjoin's folder
  # only with root's capabilities, which a shell it starts no longer has).
  cp "$natjoin" natjoin_copy && chmod 755 natjoin_copy
  setpriv --reuid=65534 --regid=65534 --groups=100 sh -c './natjoin_copy good.txt > team/shared.txt' ||
    fail "owner_not_kept: the redirection failed"
  rm -f natjoin_copy
  holds owner_not_kept team/shared.txt "$expected_good"
  [ "$(stat -c %u:%g:%a team/shared.txt)" = 0:100:664 ] || fail "owner_not_kept: $(stat -c %u:%g:%a team/shared.txt)"
fi

# ---- A reader that stops early: status 141, as if SIGPIPE ended natjoin,
# and no message. Other write failures keep theirs (see the fault cases).
awk 'BEGIN { print "join(A, B)"; print "A(a int)"; for (i = 0; i < 4000; i++) print i; print "";
             print "B(b int)"; for (i = 0; i < 3000; i++) print i }' > big.txt
# OUTPUT "-", "/dev/stdout", or none at all.
for path in - /dev/stdout ""; do
  "$natjoin" big.txt $path 2> stderr.txt | head -c 1 > /dev/null
  status=${PIPESTATUS[0]}
  [ "$status" = 141 ] || fail "reader_stops_early ${path:-without OUTPUT}: exit status $status"
  [ -s stderr.txt ] && fail "reader_stops_early ${path:-without OUTPUT}: stderr '$(cat stderr.txt)'"
done

# ---- A signal while the output is written: the old file stays whole,
# nothing is left behind, and natjoin ends as the signal ends a process.
# signal_case NAME SIGNAL OUTPUT: stops natjoin once it has its output open,
# sends SIGNAL, lets it go on, and checks.
signal_case() {
  local name=$1 signal=$2 output=$3
  stop_once_open . env --default-signal=INT,TERM,HUP "$natjoin" big.txt "$output"
  kill -"$signal" "$pid"
  kill -CONT "$pid" 2> /dev/null
  { wait "$pid"; } 2> /dev/null
  local status=$? expected=$((128 + $(kill -l "$signal")))
  [ -n "$opened" ] || fail "$name: the output was never seen open"
  [ "$status" = "$expected" ] || fail "$name: exit status $status, expected $expected"
  clean "$name" .
}
for signal in INT TERM HUP KILL; do
  echo "keep me" > sig.out
  signal_case "signal_$signal" "$signal" sig.out
  holds "signal_$signal" sig.out $'keep me\n'
done
# The file made to follow a link goes as well, whatever the signal: the
# last real-time one too.
ln -s sig_made.txt sig_link
for signal in TERM RTMAX; do
  signal_case "signal_through_dangling_link $signal" "$signal" sig_link
  [ -e sig_made.txt ] && fail "signal_through_dangling_link $signal: left sig_made.txt behind"
  [ -L sig_link ] || fail "signal_through_dangling_link $signal: the link was replaced"
done

# Signals that the caller set aside stay set aside: a background job of a
# script ignores SIGINT, and nohup SIGHUP. The run goes on to its end.
"$natjoin" big.txt big.expected
for wrapper in "" nohup; do
  name="ignored_signals${wrapper:+ under $wrapper}"
  echo "keep me" > ignored.out
  stop_once_open . $wrapper "$natjoin" big.txt ignored.out
  kill -INT "$pid"
  [ -n "$wrapper" ] && kill -HUP "$pid"
  kill -CONT "$pid" 2> /dev/null
  { wait "$pid"; } 2> /dev/null
  status=$?
  [ -n "$opened" ] || fail "$name: the output was never seen open"
  [ "$status" = 0 ] || fail "$name: exit status $status"
  cmp -s ignored.out big.expected || fail "$name: wrong output"
  clean "$name" .
done

# The output replaced by a folder while natjoin writes: the rename that
# would put the result in place fails, and says so.
echo "keep me" > replaced.out
stop_once_open . "$natjoin" big.txt replaced.out
rm replaced.out && mkdir replaced.out
kill -CONT "$pid" 2> /dev/null
{ wait "$pid"; } 2> /dev/null
status=$?
[ -n "$opened" ] || fail "rename_refused: the output was never seen open"
[ "$status" = 1 ] || fail "rename_refused: exit status $status"
holds rename_refused stderr.txt $'natjoin: error: cannot replace output file \'replaced.out\': Is a directory\n'
[ -d replaced.out ] || fail "rename_refused: the folder was replaced"
clean rename_refused .

finish "shell use"

#!/usr/bin/env bash
# The output file as safe as a database commit: a file that the shell has
# open is written in place whatever the path that reaches it; a replaced file
# keeps its ACL and extended attributes, and a new one gets what a
# redirection would give it; permissions never widen; the file is on disk
# before it takes its name; signals remove only what natjoin made; a killed
# run's leftovers are removed by the next; a non-blocking pipe is waited for.
# usage: output_file.sh NATJOIN [SHIM]: SHIM, a library loaded with
# LD_PRELOAD, plays other file systems (see shim/file_system_shim.c); the
# cases that need it are skipped without it.
shim=${2:+$(realpath "$2")}
source "$(dirname "$(realpath "$0")")/common.sh" "$1"

# holds NAME FILE TEXT: FILE holds exactly TEXT.
holds() { [ "$(cat "$2"; echo x)" = "${3}x" ] || fail "$1: $2 holds '$(head -c 100 "$2" | tr '\n' '|')'"; }
# clean NAME DIR: no temporary file of natjoin is left in DIR.
clean() { ls -a "$2" | grep -q 'natjoin-' && fail "$1: temporary file left in $2: $(ls -a "$2" | grep natjoin-)"; }
# "${shimmed[@]}" VARIABLE=1 COMMAND...: runs COMMAND (in the same process)
# with the shim loaded and VARIABLE set.
shimmed=(env LD_PRELOAD="$shim")
skipped() { echo "skipped: $*"; }

# A slow input: a product of 12 million rows.
awk 'BEGIN { print "join(A, B)"; print "A(a int)"; for (i = 0; i < 4000; i++) print i; print "";
             print "B(b int)"; for (i = 0; i < 3000; i++) print i }' > big.txt
"$natjoin" big.txt big.expected

# finish_run NAME SIGNAL EXPECTED_STATUS: sends SIGNAL (or nothing: -) to the
# stopped run, lets it go on, and checks its status.
finish_run() {
  local name=$1 signal=$2 expected=$3
  [ "$signal" = - ] || kill -"$signal" "$pid"
  kill -CONT "$pid" 2> /dev/null
  { wait "$pid"; } 2> /dev/null
  local status=$?
  [ -n "$opened" ] || fail "$name: the output was never seen open"
  [ "$status" = "$expected" ] || fail "$name: exit status $status, expected $expected"
}

# ---- A file that the shell has open for natjoin's standard output is
# written in place through it, by whatever path: the text before and after
# stays, nothing is replaced.
ln -s /dev/stdout link_to_stdout
for path in //dev/stdout /dev/fd/./1 /proc/thread-self/fd/1 "/proc/$$/fd/1" link_to_stdout log; do
  { echo HEAD; "$natjoin" good.txt "$path"; echo TAIL; } > log
  holds "alias $path" log "HEAD"$'\n'"${expected_good}TAIL"$'\n'
done
echo header > log && "$natjoin" good.txt //dev/stdout >> log
holds "alias appends" log "header"$'\n'"${expected_good}"
clean aliases .

# ---- Permissions, ACLs and extended attributes: a replaced file keeps
# them; a new file gets what a redirection gives one; neither ever widens.
if command -v setfacl > /dev/null && setfacl -m u:65534:--- good.txt 2> /dev/null; then
  setfacl -b good.txt
  echo old > acl.txt && chmod 644 acl.txt && setfacl -m u:65534:---,g::r-- acl.txt
  setfattr -n user.origin -v kept acl.txt
  before=$(getfacl -c acl.txt)
  "$natjoin" good.txt acl.txt || fail "acl_kept: exit status $?"
  holds acl_kept acl.txt "$expected_good"
  [ "$(getfacl -c acl.txt)" = "$before" ] || fail "acl_kept: ACL now $(getfacl -c acl.txt | tr '\n' ' ')"
  [ "$(getfattr --only-values -n user.origin acl.txt 2> /dev/null)" = kept ] || fail "acl_kept: user.origin lost"
  # A folder whose default ACL keeps others out: a new file is made as a
  # redirection makes it; a replaced file without an ACL gets none from it.
  mkdir private && echo old > private/plain.txt && chmod 644 private/plain.txt
  setfacl -d -m u::rw,g::r,o::- private
  "$natjoin" good.txt private/new.txt || fail "default_acl: exit status $?"
  : > private/redirected.txt
  [ "$(stat -c %a private/new.txt)" = "$(stat -c %a private/redirected.txt)" ] ||
    fail "default_acl: mode $(stat -c %a private/new.txt), a redirection gives $(stat -c %a private/redirected.txt)"
  [ "$(getfacl -c private/new.txt)" = "$(getfacl -c private/redirected.txt)" ] || fail "default_acl: ACL differs"
  "$natjoin" good.txt private/plain.txt || fail "default_acl_replaced: exit status $?"
  [ "$(stat -c %a private/plain.txt)" = 644 ] || fail "default_acl_replaced: mode $(stat -c %a private/plain.txt)"
  [ "$(getfacl -c private/plain.txt)" = "$(printf 'user::rw-\ngroup::r--\nother::r--')" ] ||
    fail "default_acl_replaced: ACL $(getfacl -c private/plain.txt | tr '\n' ' ')"
  # A group that cannot be kept (the writer, its owner, is not in it) gets none of the
  # old group's access, nor do the ACL's named entries (its mask is cleared).
  if command -v setpriv > /dev/null && [ "$(id -u)" = 0 ]; then
    mkdir team && chmod 777 team && chmod 755 "$work"
    echo old > team/f.txt && chown 65534:0 team/f.txt && chmod 640 team/f.txt && setfacl -m u:65534:rw,u:0:r team/f.txt
    setpriv --reuid=65534 --regid=65534 --clear-groups "$natjoin" good.txt team/f.txt || fail "group_not_kept: exit status $?"
    holds group_not_kept team/f.txt "$expected_good"
    [ "$(stat -c %a team/f.txt)" = 600 ] || fail "group_not_kept: mode $(stat -c %a team/f.txt)"
    getfacl -c team/f.txt 2> /dev/null | grep -qx "mask::---" || fail "group_not_kept: ACL $(getfacl -c team/f.txt | tr '\n' ' ')"
  fi
  clean acls . && clean acls private
else
  skipped "ACL cases: no setfacl, or a file system without ACLs"
fi
if [ -n "$shim" ]; then
  # A file system that refuses chmod: a new file is made as a redirection
  # makes it; a replaced one is written, its permissions no wider than before.
  (umask 022 && "${shimmed[@]}" NATJOIN_SHIM_REFUSE_CHMOD=1 "$natjoin" good.txt unchmoddable.txt) ||
    fail "chmod_refused_new: exit status $?"
  holds chmod_refused_new unchmoddable.txt "$expected_good"
  [ "$(stat -c %a unchmoddable.txt)" = 644 ] || fail "chmod_refused_new: mode $(stat -c %a unchmoddable.txt)"
  chmod 640 unchmoddable.txt
  "${shimmed[@]}" NATJOIN_SHIM_REFUSE_CHMOD=1 "$natjoin" good.txt unchmoddable.txt || fail "chmod_refused_replaced: exit status $?"
  mode=$(stat -c %a unchmoddable.txt 2> /dev/null || echo 777)
  [ $((8#$mode & ~8#640)) = 0 ] || fail "chmod_refused_replaced: mode widened to $mode"
  clean chmod_refused .

  # ---- On disk before it takes its name, and the folder on disk after.
  "${shimmed[@]}" NATJOIN_SHIM_LOG="$work/calls.log" "$natjoin" good.txt durable.txt
  holds durable durable.txt "$expected_good"
  holds durable calls.log $'fsync file\nrename\nfsync folder\n'
else
  skipped "chmod and durability cases: no shim"
fi

# ---- The set-user-ID and set-group-ID bits and file capabilities were
# given to the old content: the new one drops them, as a write through a
# redirection would.
echo old > setuid.txt && chmod 6755 setuid.txt
"$natjoin" good.txt setuid.txt || fail "setuid_dropped: exit status $?"
[ "$(stat -c %a setuid.txt)" = 755 ] || fail "setuid_dropped: mode $(stat -c %a setuid.txt)"
# Capabilities, where setcap may set them.
if command -v setcap > /dev/null && echo old > capable.txt && setcap cap_net_raw+ep capable.txt 2> /dev/null; then
  "$natjoin" good.txt capable.txt || fail "capabilities_dropped: exit status $?"
  holds capabilities_dropped capable.txt "$expected_good"
  [ -z "$(getcap capable.txt)" ] || fail "capabilities_dropped: $(getcap capable.txt)"
fi

# ---- Signals remove only what natjoin made: run A follows a dangling link
# and makes its target; run B puts a whole file there; SIGINT to A must
# leave B's file.
mkdir race && ln -s target.txt race/link
stop_once_open race env --default-signal=INT "$natjoin" big.txt race/link
"$natjoin" good.txt race/target.txt || fail "dangling_link_race: run B failed"
finish_run dangling_link_race INT 130
holds dangling_link_race race/target.txt "$expected_good"
clean dangling_link_race race

# ---- Where no unnamed temporary file can be made: every signal that ends
# a run removes its named one, and a later run removes what SIGKILL left,
# but never the file of a live run.
if [ -n "$shim" ]; then
  for signal in QUIT ALRM USR1 USR2 XCPU TERM; do
    echo "keep me" > named.out
    stop_once_open . "${shimmed[@]}" NATJOIN_SHIM_NO_TMPFILE=1 env --default-signal=$signal "$natjoin" big.txt named.out
    finish_run "named_$signal" "$signal" $((128 + $(kill -l "$signal")))
    holds "named_$signal" named.out $'keep me\n'
    clean "named_$signal" .
  done
  mkdir killed && echo "keep me" > killed/out.txt
  stop_once_open killed "${shimmed[@]}" NATJOIN_SHIM_NO_TMPFILE=1 "$natjoin" big.txt killed/out.txt
  finish_run killed_leftover KILL 137
  leftover=$(ls -A killed | grep natjoin-)
  [ -n "$leftover" ] || fail "killed_leftover: SIGKILL left nothing to clean up"
  # A live run's file stays while the next run works beside it.
  stop_once_open killed "${shimmed[@]}" NATJOIN_SHIM_NO_TMPFILE=1 "$natjoin" big.txt killed/out.txt
  live=$(ls -A killed | grep natjoin- | grep -v "$leftover")
  sleep 1.2  # past the second in which a new file may not be locked yet
  "${shimmed[@]}" NATJOIN_SHIM_NO_TMPFILE=1 "$natjoin" good.txt killed/other.txt || fail "killed_leftover: the next run failed"
  [ -e "killed/$leftover" ] && fail "killed_leftover: $leftover was not removed"
  [ -e "killed/$live" ] || fail "killed_leftover: the live run's $live was removed"
  finish_run killed_leftover_live - 0
  cmp -s killed/out.txt big.expected || fail "killed_leftover_live: wrong output"
  clean killed_leftover killed
  # A run that waits long to rename its file still holds it: the next run
  # must not take it for a leftover.
  mkdir slow && echo "keep me" > slow/out.txt
  "${shimmed[@]}" NATJOIN_SHIM_NO_TMPFILE=1 NATJOIN_SHIM_RENAME_DELAY=3 "$natjoin" big.txt slow/out.txt 2> slow.err &
  slow=$!
  sleep 2
  "${shimmed[@]}" NATJOIN_SHIM_NO_TMPFILE=1 "$natjoin" good.txt slow/other.txt || fail "slow_rename: the next run failed"
  wait "$slow" || fail "slow_rename: exit status $?, $(head -c 300 slow.err)"
  cmp -s slow/out.txt big.expected || fail "slow_rename: wrong output"
  # Files of the user's own that look like temporary files stay: an older
  # run's name, names longer than a temporary file's, and the output itself;
  # and so does a file of another user's named as a temporary file.
  mkdir own && echo old > own/.natjoin-temporary-report01
  kept=(natjoin-20250101 .natjoin-temporary-notes2024 .natjoin-temporary-notes-2024)
  for name in "${kept[@]}"; do echo precious > "own/$name"; done
  if [ "$(id -u)" = 0 ]; then
    echo precious > own/.natjoin-temporary-Theirs01 && chown 65534:65534 own/.natjoin-temporary-Theirs01
    kept+=(.natjoin-temporary-Theirs01)
  fi
  sleep 1.2
  "${shimmed[@]}" NATJOIN_SHIM_NO_TMPFILE=1 "$natjoin" good.txt own/.natjoin-temporary-report01 ||
    fail "own_files: exit status $?"
  for name in "${kept[@]}"; do holds "own_files $name" "own/$name" $'precious\n'; done
  holds own_files own/.natjoin-temporary-report01 "$expected_good"
else
  skipped "named temporary file cases: no shim"
fi

# ---- A non-blocking standard output (a pipe that another process made
# non-blocking) is waited for, not given up at the first full pipe.
if command -v python3 > /dev/null; then
  cat > nonblocking.py << 'PYTHON'
import os, subprocess, sys, time
read_end, write_end = os.pipe()
os.set_blocking(write_end, False)
run = subprocess.Popen([sys.argv[1], sys.argv[2], "-"], stdout=write_end)
os.close(write_end)
time.sleep(0.3)  # the pipe fills while nobody reads
chunks = []
while True:
    chunk = os.read(read_end, 1 << 16)
    if not chunk:
        break
    chunks.append(chunk)
sys.stdout.buffer.write(b"".join(chunks))
sys.exit(run.wait())
PYTHON
  python3 nonblocking.py "$natjoin" big.txt > nonblocking.out 2> nonblocking.err ||
    fail "non_blocking_pipe: exit status $?, $(head -c 300 nonblocking.err)"
  cmp -s nonblocking.out big.expected || fail "non_blocking_pipe: wrong output"
else
  skipped "non-blocking pipe case: no python3"
fi

finish "output file"

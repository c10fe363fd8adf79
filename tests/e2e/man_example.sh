#!/usr/bin/env bash
# The man page's example, run as a reader copies it from the page, with no
# file of this source tree at hand: its commands must give the output that
# the page shows, and no warning.
# usage: man_example.sh NATJOIN MAN_PAGE
page=$(realpath "$2")
source "$(dirname "$(realpath "$0")")/common.sh" "$1"

# The page's roff escapes, put back as the text they show.
unescape() { sed -e "s/\\\\(aq/'/g" -e 's/\\-/-/g'; }
sed -n '/^cat > staff.txt/,/^natjoin staff.txt$/p' "$page" | unescape > example.sh
sed -n '/^The output echoes/,/^\.fi$/p' "$page" | sed -e '1,/^\.nf$/d' -e '$d' | unescape > expected.txt
if [ -s example.sh ] && [ -s expected.txt ]; then
  PATH=$(dirname "$natjoin"):$PATH bash example.sh > got.txt 2> stderr.txt ||
    fail "the example's commands failed: $(cat stderr.txt)"
  cmp -s expected.txt got.txt || { fail "the example's output is not the page's"; diff expected.txt got.txt; }
  [ -s stderr.txt ] && fail "the example gives warnings: $(cat stderr.txt)"
else
  fail "no example found in $page"
fi
finish "man page example"

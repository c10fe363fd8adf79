// The last table of a file, told from its end: what the guard against
// swapped operands reads of OUTPUT.
#include "swapped_operands.h"

#include <gtest/gtest.h>

#include <string>

namespace natjoin {
namespace {

struct Case {
  const char* text;
  bool whole;
  LastTable expected;
};

TEST(LastTable, FoundFromTheEnd) {
  const Case cases[] = {
      // natjoin's outputs: whole, with trailing line ends, their result alone.
      {"join(A)\n\nA(x int)\n1\n\nresult(x int)\n1\n", true, LastTable::result},
      {"join(A)\n\nA(x int)\n1\n\nresult(x int)\n1\n\n\n", true, LastTable::result},
      {"join(A)\n\nA()\n\nresult()\n", true, LastTable::result},
      {"result(x int)\n1\n2\n", true, LastTable::result},
      {"result(x int)\n", true, LastTable::result},
      // A one-column result with an empty row, or rows after empty lines.
      {"join(A)\n\nA(x char(1))\n\n''\n\nresult(x char(1))\n\n''\n", true, LastTable::result},
      // Hand-written inputs, and text of other kinds.
      {"join(A, B)\nA(x int)\n1\n\nB(x int)\n1\n", true, LastTable::other},
      {"join(A)\nA(x int)\n1\n", true, LastTable::other},
      {"join(A)\n\nresult(x int)\n1\n\nB(x int)\n2\n", true, LastTable::other},
      {"notes\n  \nmore notes", true, LastTable::other},
      {"\n\n\n", true, LastTable::other},
      // A table's name is the whole of it: another name that starts alike.
      {"join(A)\n\nresults(x int)\n1\n", true, LastTable::other},
      // The end of a long file: a table found, or none.
      {"1\n2\n\nresult(x int)\n3\n", false, LastTable::result},
      {"7,'a'\n8,'b'\n", false, LastTable::unknown},
      {"9\n\n10\n11\n", false, LastTable::unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(last_table(c.text, c.whole), c.expected) << c.text;
}

}  // namespace
}  // namespace natjoin

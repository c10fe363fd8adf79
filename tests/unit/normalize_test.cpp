// Tests of the whitespace normalisers.
#include "normalize.h"

#include <gtest/gtest.h>

namespace natjoin {
namespace {

// An inner run keeps only its first character, so "a\t  b" gives "a\tb" but "a \tb" gives "a b"; a
// run at either end goes entirely.
TEST(Tomor, TrimsAndShrinksRunsToTheirFirstCharacter) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" ", ""},
      {" \t\r  \t", ""},
      {"a   b", "a b"},
      {"a\t  b", "a\tb"},
      {"a \tb", "a b"},
      {"a\tb", "a\tb"},
      {"\t a\r", "a"},
      {" \r\n a b \t", "a b"},
      {"'x',(y)", "'x',(y)"},
      {"a\xA0 b", "a\xA0 b"},  // bytes of 128 and above are not whitespace
  };
  // The quotes make blanks at the ends of a failing input visible.
  for (const auto& c : cases) EXPECT_EQ(tomor(c.in), c.out) << '"' << c.in << '"';
}

// A tab stops the trimming: " \tword" loses its space but keeps the tab.
TEST(Lenyeg, TrimsOnlySpacesAtTheEnds) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  word   ", "word"},
      {"  two   words ", "two   words"},
      {"\t word", "\t word"},
      {" \tword", "\tword"},
      {"word\t ", "word\t"},
      {"'x',(y)", "'x',(y)"},
  };
  for (const auto& c : cases) EXPECT_EQ(lenyeg(c.in), c.out) << '"' << c.in << '"';
}

}  // namespace
}  // namespace natjoin

// The order of the joins of a join line, which both joins share: nested to
// the right, each operand made just before its join, right before left.
#include "join_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace natjoin {
namespace {

// The steps of joining `count` operands named A, B, C...: "+A" when an
// operand is made, "(A B)" for an inner join and "[A B]" for the last.
std::string steps(size_t count) {
  std::string trace;
  const std::string result = join_nested(
      count,
      [&](size_t i) {
        const std::string name(1, static_cast<char>('A' + i));
        trace += "+" + name + " ";
        return name;
      },
      [&](const std::string& left, const std::string& right) {
        trace += "(" + left + " " + right + ") ";
        return "(" + left + " " + right + ")";
      },
      [&](const std::string& left, const std::string& right) { return "[" + left + " " + right + "]"; });
  return trace + "= " + result;
}

TEST(JoinNested, JoinsToTheRightInnermostFirst) {
  EXPECT_EQ(steps(1), "+A = [A A]");
  EXPECT_EQ(steps(2), "+B +A = [A B]");
  EXPECT_EQ(steps(3), "+C +B (B C) +A = [A (B C)]");
  EXPECT_EQ(steps(4), "+D +C (C D) +B (B (C D)) +A = [A (B (C D))]");
}

}  // namespace
}  // namespace natjoin

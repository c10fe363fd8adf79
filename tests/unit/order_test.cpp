// Tests of the order of values with fixed expected outputs: numbers of every
// length and around the limits of machine integers, and whitespace before a
// sign. Both joins share the value rules, so checking them against each other
// cannot see a fault in those rules; each case here states the order itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "reference.h"
#include "values.h"

namespace natjoin {
namespace {

std::string result_section(const std::string& output) { return output.substr(output.rfind("\nresult(") + 1); }

// Joins the one-column table of `given` rows with itself, by both joins, and
// expects the result rows to be `ascending`.
void expect_order(const std::vector<std::string>& given, const std::vector<std::string>& ascending) {
  std::string input = "join(T)\nT(a int)\n", expected = "result(a int)\n";
  for (const std::string& value : given) input += value + "\n";
  for (const std::string& value : ascending) expected += value + "\n";
  EXPECT_EQ(result_section(engine_output(input, "in.txt")), expected) << input;
  EXPECT_EQ(result_section(reference_output(input, "in.txt")), expected) << input;
}

// Feeds `ascending` reversed and shuffled, and each pair of its values
// larger first.
void expect_sorted_in_every_way(const std::vector<std::string>& ascending) {
  std::vector<std::string> given(ascending.rbegin(), ascending.rend());
  expect_order(given, ascending);
  std::shuffle(given.begin(), given.end(), std::mt19937(13));
  expect_order(given, ascending);
  for (size_t i = 0; i < ascending.size(); ++i)
    for (size_t j = i + 1; j < ascending.size(); ++j)
      expect_order({ascending[j], ascending[i]}, {ascending[i], ascending[j]});
}

size_t digit_count(const std::string& value) { return value.size() - (value[0] == '-' ? 1 : 0); }

// The values of `ascending` of at most `digits` digits.
std::vector<std::string> at_most(const std::vector<std::string>& ascending, size_t digits) {
  std::vector<std::string> kept;
  for (const std::string& value : ascending)
    if (digit_count(value) <= digits) kept.push_back(value);
  return kept;
}

TEST(ValueOrder, NumbersAroundTheLimitsOfMachineIntegers) {
  // 2^31, 2^32, 2^63, 2^64, 10^18 and 10^19, each less one and plus one, of
  // both signs; and a value in each byte of a 64-bit key.
  const std::vector<std::string> ascending = {
      "-18446744073709551617",
      "-18446744073709551616",
      "-18446744073709551615",
      "-10000000000000000001",
      "-10000000000000000000",
      "-9999999999999999999",
      "-9223372036854775809",
      "-9223372036854775808",
      "-9223372036854775807",
      "-1000000000000000001",
      "-1000000000000000000",
      "-999999999999999999",
      "-4294967297",
      "-4294967296",
      "-4294967295",
      "-2147483649",
      "-2147483648",
      "-2147483647",
      "-1",
      "0",
      "1",
      "256",
      "65537",
      "16777217",
      "2147483647",
      "2147483648",
      "2147483649",
      "4294967295",
      "4294967296",
      "4294967297",
      "1099511627777",
      "281474976710657",
      "72057594037927937",
      "999999999999999999",
      "1000000000000000000",
      "1000000000000000001",
      "9223372036854775807",
      "9223372036854775808",
      "9223372036854775809",
      "9999999999999999999",
      "10000000000000000000",
      "10000000000000000001",
      "18446744073709551615",
      "18446744073709551616",
      "18446744073709551617",
  };
  expect_sorted_in_every_way(ascending);
  // Columns that stay within 10, 18 and 19 digits.
  std::vector<std::string> reversed(ascending.rbegin(), ascending.rend());
  for (size_t digits : {10, 18, 19}) expect_order(at_most(reversed, digits), at_most(ascending, digits));
}

// `head` followed by `count` times `c`.
std::string followed(std::string head, size_t count, char c) { return head.append(count, c); }

TEST(ValueOrder, NumbersOfEveryLengthUpToFortyDigits) {
  // For each length, its smallest and largest number, of both signs.
  std::vector<std::string> ascending;
  for (size_t length = 40; length >= 1; --length) {
    ascending.push_back(followed("-", length, '9'));
    if (length > 1) ascending.push_back(followed("-1", length - 1, '0'));
  }
  ascending.push_back("0");
  for (size_t length = 1; length <= 40; ++length) {
    if (length > 1) ascending.push_back(followed("1", length - 1, '0'));
    ascending.push_back(std::string(length, '9'));
  }
  // Columns whose longest number has each length in turn.
  for (size_t digits = 1; digits <= 40; ++digits) {
    const std::vector<std::string> column = at_most(ascending, digits);
    std::vector<std::string> given(column.rbegin(), column.rend());
    std::shuffle(given.begin(), given.end(), std::mt19937(static_cast<uint32_t>(digits)));
    expect_order(given, column);
  }
  expect_sorted_in_every_way(ascending);
}

TEST(ValueOrder, WhitespaceBeforeASignIsSkippedButNotAfterIt) {
  // Spaces around a value are trimmed; other whitespace stays in the value.
  expect_order({"3", "\t5", "\t-5", "\v+4", "\f 6", "\t\t-0007", " \t-6 ", "- 5", "\t 2"},
               {"\t\t-0007", "\t-6", "\t-5", "- 5", "\t 2", "3", "\v+4", "\t5", "\f 6"});
  const struct {
    std::string left, right;
    int sign;
  } cases[] = {
      {" -5", "3", -1}, {"3", " -5", 1},  {"\t5", "3", 1},   {"3", "\t5", -1}, {"\n\r-5", "-5", 0},
      {"- 5", "0", 0},  {"+ 5", "-1", 1}, {" +05", "5", 0},  {"\t-0", "0", 0}, {"-\t5", "-5", 1},
      {"5 6", "5", 0},  {"5\t", "05", 0}, {"-0x1", "-0", 0},
  };
  for (const auto& c : cases) {
    int got = compare_values(c.left, c.right);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << '"' << c.left << "\" against \"" << c.right << '"';
  }
}

}  // namespace
}  // namespace natjoin

// The tests of values that the checks for slips run on every value: the
// quick ones never pass over a value that the exact ones would find.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "slips.h"

namespace natjoin {
namespace {

TEST(PlainNumber, WritesAWholeNumberWithoutQuotesSignOrLeadingZeros) {
  const struct {
    std::string_view value, plain;
  } cases[] = {
      {"2", "2"},     {"02", "2"},   {"+2", "2"},
      {"'2'", "2"},   {"'02'", "2"}, {"-07", "-7"},
      {"'-3'", "-3"}, {"-0", "0"},   {"000", "0"},
      {"'+0'", "0"},  {"", ""},      {"''", ""},
      {"'2", ""},     {"2'", ""},    {"1.5", ""},
      {"abc", ""},    {"-", ""},     {"'-'", ""},
      {"2 ", ""},     {"7kg", ""},   {"99999999999999999999", "99999999999999999999"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_number(c.value), c.plain) << c.value;
}

TEST(CutNumber, IsDigitsThenAMarkThenADigit) {
  for (std::string_view value : {"2024-01-05", "1.5", "12:30", "5/1/2024", "0-1"})
    EXPECT_TRUE(is_cut_number(value)) << value;
  for (std::string_view value : {"2024", "7kg", "1-", "-1-2", "'2024-01-05'", "1--2", "x1-2", "", "1e5"})
    EXPECT_FALSE(is_cut_number(value)) << value;
}

// Every value of up to five characters from an alphabet of digits, signs,
// quotes, marks and a letter.
template <typename Visit>
void for_each_short_value(Visit&& visit) {
  constexpr std::string_view kAlphabet = "019+-'./:a";
  std::string value;
  auto extend = [&](auto& self, size_t left) -> void {
    visit(std::string_view(value));
    if (left == 0) return;
    for (char c : kAlphabet) {
      value.push_back(c);
      self(self, left - 1);
      value.pop_back();
    }
  };
  extend(extend, 5);
}

TEST(QuickTests, NeverPassOverAValueThatTheExactTestsFind) {
  for_each_short_value([](std::string_view value) {
    if (is_cut_number(value) || opens_a_quote(value) || is_unquoted_text(value)) {
      EXPECT_TRUE(may_be_a_slip(value)) << value;
    }
    if (!plain_number(value).empty() && plain_number(value) != value) {
      EXPECT_TRUE(may_be_an_odd_number(value)) << value;
    }
  });
}

}  // namespace
}  // namespace natjoin

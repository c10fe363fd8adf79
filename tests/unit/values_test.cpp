// Tests of the order of two values: quoted against unquoted in both
// directions, and that the order is a strict weak order on a mixed set; and
// that a value's first byte gives back the whole value, reading nothing past
// the end of the text.
#include "values.h"

#include "line_reader.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace natjoin {
namespace {

int sign(int x) { return (x > 0) - (x < 0); }

// A copy of a short text that ends where a page that cannot be read begins,
// so that a read past its end faults, with or without the sanitizers.
class TextBeforeAGuardPage {
 public:
  explicit TextBeforeAGuardPage(std::string_view text) {
    page_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* pages = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED || text.size() > page_) throw std::runtime_error("no guarded page");
    pages_ = static_cast<char*>(pages);
    ::mprotect(pages_ + page_, page_, PROT_NONE);
    data_ = pages_ + page_ - text.size();
    std::memcpy(data_, text.data(), text.size());
  }
  ~TextBeforeAGuardPage() { ::munmap(pages_, 2 * page_); }
  TextBeforeAGuardPage(const TextBeforeAGuardPage&) = delete;
  TextBeforeAGuardPage& operator=(const TextBeforeAGuardPage&) = delete;

  const char* data() const { return data_; }
  const char* end() const { return pages_ + page_; }

 private:
  size_t page_ = 0;
  char* pages_ = nullptr;
  char* data_ = nullptr;
};

TEST(CompareValues, QuotedSortsAfterNegativesAndBeforeUnquotedWorthZeroOrMore) {
  const struct {
    std::string unquoted;
    bool quoted_first;
  } cases[] = {
      {"", true},
      {"0", true},
      {"-0", true},
      {"+0", true},
      {"000", true},
      {"abc", true},
      {"\t", true},
      {"-5", false},
      {" -5", false},
      {"\t-3", false},
      {"-123456789012345678901234567890", false},
      {"5", true},
      {" 5", true},
      {"+5", true},
      {"5kg", true},
      {"123456789012345678901234567890", true},
  };
  for (const char* quoted : {"''", "'a'", "'-5'", "'5'", "'\xC3\xA9'"}) {
    for (const auto& c : cases) {
      const int expected = c.quoted_first ? -1 : 1;
      EXPECT_EQ(sign(compare_values(quoted, c.unquoted)), expected) << quoted << " against '" << c.unquoted << "'";
      EXPECT_EQ(sign(compare_values(c.unquoted, quoted)), -expected) << "'" << c.unquoted << "' against " << quoted;
    }
  }
}

TEST(CompareValues, SameKindsCompareAsBytesOrAsNumbers) {
  const struct {
    std::string left, right;
    int expected;
  } cases[] = {
      {"'ab'", "'abc'", -1},
      {"'B'", "'a'", -1},
      {"'9'", "'10'", 1},
      {"9", "10", -1},
      {"07", "7", 0},
      {"+7", "7kg", 0},
      {"abc", "", 0},
      {"-0", "0", 0},
      {"-5", "-50", 1},
      {"  -0012", "-11", -1},
      {"1\r", "01", 0},
      {"'a'", "'a'", 0},
      {"99999999999999999999", "100000000000000000000", -1},
      {"-99999999999999999999", "-100000000000000000000", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(compare_values(c.left, c.right)), c.expected) << c.left << " against " << c.right;
    EXPECT_EQ(sign(compare_values(c.right, c.left)), -c.expected) << c.right << " against " << c.left;
  }
}

TEST(CompareValues, IsAStrictWeakOrderOnMixedValues) {
  const std::vector<std::string> values = {
      "",
      "0",
      "-0",
      "+0",
      "abc",
      " -5",
      "-5",
      "-05",
      "5",
      " 5",
      "+5",
      "05",
      "5kg",
      "7",
      "-7",
      "10",
      "1\r",
      "''",
      "'a'",
      "'b'",
      "'ab'",
      "'B'",
      "'-5'",
      "'5'",
      "'0'",
      "' '",
      "'a b'",
      "123456789012345678901234567890",
      "-123456789012345678901234567890",
      "99999999999999999999",
      "-99999999999999999999",
  };
  auto less = [](const std::string& a, const std::string& b) { return compare_values(a, b) < 0; };
  auto equivalent = [&](const std::string& a, const std::string& b) { return !less(a, b) && !less(b, a); };
  for (const auto& a : values) {
    EXPECT_FALSE(less(a, a)) << a;
    for (const auto& b : values) {
      EXPECT_EQ(sign(compare_values(a, b)), -sign(compare_values(b, a))) << a << " against " << b;
      for (const auto& c : values) {
        EXPECT_TRUE(!(less(a, b) && less(b, c)) || less(a, c)) << a << " < " << b << " < " << c;
        EXPECT_TRUE(!(equivalent(a, b) && equivalent(b, c)) || equivalent(a, c)) << a << " ~ " << b << " ~ " << c;
      }
    }
  }
}

// Each value that a row line splits into is found again from its first
// byte alone, wherever the line ends: at a line feed, a carriage return and
// a line feed, or the end of the text, with or without a carriage return;
// and without a read past the end of the text.
TEST(ValueLength, FindsEachValueOfALineFromItsFirstByte) {
  const std::vector<std::string> lines = {"",
                                          " ",
                                          "a",
                                          "a,b",
                                          " a , b ",
                                          ",",
                                          ",,",
                                          "a,",
                                          ",a",
                                          "  ,  ",
                                          "a\rb,c",
                                          "a\r,b",
                                          "a \r",
                                          "'x y' , 'z'",
                                          "a\r\r",
                                          "\r",
                                          "a,\r",
                                          "1, -2 ,'t'",
                                          "abcdefghij,klmnopqrstu , v",
                                          "0123456789abcdef0123 \r",
                                          "'\xc3\xa9,\xc3\xbc', \xff\x80\x7f"};
  for (const std::string& line : lines) {
    for (const char* end : {"\n", "\r\n", "", "\r"}) {
      // A line ends where next_line says: the end of the text may also
      // follow a carriage return, which the line leaves out.
      const TextBeforeAGuardPage text(line + end + (std::string_view(end).ends_with('\n') ? "next,line" : ""));
      std::string_view rest(text.data(), static_cast<size_t>(text.end() - text.data())), read;
      if (!next_line(rest, read)) continue;  // the empty text has no line
      for_each_value(read, [&](std::string_view value) {
        EXPECT_EQ(value_length(value.data(), text.end()), value.size())
            << "line \"" << line << "\" ending \"" << end << "\", value at " << value.data() - text.data();
      });
    }
  }
}

}  // namespace
}  // namespace natjoin

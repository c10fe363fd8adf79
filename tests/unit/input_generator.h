// Generated inputs built to hit the hard cases of the joins: columns that
// mix quoted and unquoted values, values that are equivalent without being
// equal, numbers of every length and around the limits of machine integers,
// values of about 255 bytes, short and long rows, repeated column and table
// names, and joins of up to four tables. Each seed gives one input, the same on every machine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace natjoin {

// 2^31, 2^32, 2^63, 2^64, 10^18 and 10^19, less one, and plus one, of both
// signs: where integer reading changes its way or would overflow.
inline const std::vector<std::string>& near_limits() {
  static const std::vector<std::string> values = [] {
    std::vector<std::string> all;
    for (const char* magnitude :
         {"2147483647", "2147483648", "2147483649", "4294967295", "4294967296", "4294967297", "9223372036854775807",
          "9223372036854775808", "9223372036854775809", "18446744073709551615", "18446744073709551616",
          "18446744073709551617", "999999999999999999", "1000000000000000000", "1000000000000000001",
          "9999999999999999999", "10000000000000000000", "10000000000000000001"}) {
      all.emplace_back(magnitude);
      all.push_back(std::string("-") + magnitude);
    }
    return all;
  }();
  return values;
}

class InputGenerator {
 public:
  explicit InputGenerator(uint32_t seed) : random_(seed) {}

  std::string input() {
    const int table_count = pick(1, 4);
    std::string text = "join(";
    const int names = pick(1, 4);
    for (int n = 0; n < names; ++n) {
      if (n > 0) text += ", ";
      text += table_name(table_count + (chance(10) ? 1 : 0));
    }
    text += ")\n";
    for (int t = 0; t < table_count; ++t) {
      text += '\n';
      // Now and then a table bears an earlier table's name, and is never used.
      text += table(t > 0 && chance(10) ? pick(0, t - 1) : t);
    }
    if (chance(10)) text.pop_back();  // no line end after the last line
    return text;
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool chance(int percent) { return pick(1, 100) <= percent; }
  std::string table_name(int count) { return std::string(1, static_cast<char>('A' + pick(0, count - 1))); }

  std::string table(int index) {
    std::string text(1, static_cast<char>('A' + index));
    text += "(";
    const int columns = pick(0, 3);
    for (int c = 0; c < columns; ++c) text += (c ? ", " : "") + std::string(1, "abcdB"[pick(0, 4)]) + " int";
    text += ")\n";
    // Each table draws from its own style, so that some columns mix kinds and
    // some do not, and numbers stay within its own number of digits.
    style_ = pick(0, 6);
    most_digits_ = pick(1, 40);
    const int rows = pick(0, chance(20) ? 14 : 7);
    for (int r = 0; r < rows; ++r) {
      int values = columns + (chance(15) ? pick(-1, 1) : 0);
      if (values <= 0) values = 1;
      std::string line;
      for (int v = 0; v < values; ++v) {
        if (v > 0) line += ',';
        line += value();
      }
      text += line.empty() ? std::string_view(" ") : std::string_view(line);  // an empty line would end the table
      text += chance(10) ? "\r\n" : "\n";
    }
    return text;
  }

  std::string value() {
    static const char* const kNumbers[] = {"0",
                                           "1",
                                           "01",
                                           "+1",
                                           "2",
                                           "-1",
                                           "-01",
                                           "7",
                                           "07",
                                           "10",
                                           "abc",
                                           "",
                                           "\t-3",
                                           "99999999999999999999",
                                           "-99999999999999999999",
                                           "1\r"};
    static const char* const kTexts[] = {"'a'", "'b'", "'a b'", "'ab'", "''", "'B'", "'1'"};
    if (chance(2)) {
      // Values of about 255 bytes, where lengths stop being counted within
      // a byte: texts that differ only in their last bytes, and numbers
      // that differ only in their leading zeros.
      std::string value(static_cast<size_t>(pick(252, 258)), '0');
      if (chance(50)) {
        std::fill(value.begin() + 1, value.end() - 2, 'x');
        value.front() = value.back() = '\'';
        value[value.size() - 2] = static_cast<char>('a' + pick(0, 1));
      } else {
        value.back() = static_cast<char>('1' + pick(0, 1));
      }
      return value;
    }
    int style = chance(20) ? pick(0, 6) : style_;
    switch (style) {
      case 0:
        return std::to_string(pick(0, 3));
      case 1:
        return kTexts[pick(0, 6)];
      case 2:
        return kNumbers[pick(0, 15)];
      case 3:
        return chance(50) ? kTexts[pick(0, 6)] : kNumbers[pick(0, 15)];
      case 4:
        return chance(50) ? kTexts[pick(0, 3)] : std::to_string(pick(1, 3));
      case 5:
        return near_limits()[static_cast<size_t>(pick(0, static_cast<int>(near_limits().size()) - 1))];
      default: {
        // A number of any length up to the table's, sometimes signed or
        // with leading zeros.
        std::string number = chance(30) ? "-" : chance(10) ? "+" : "";
        if (chance(10)) number += "00";
        const int digits = pick(1, most_digits_);
        for (int d = 0; d < digits; ++d) number += static_cast<char>('0' + pick(d == 0 ? 1 : 0, 9));
        return number;
      }
    }
  }

  std::mt19937 random_;
  int style_ = 0;
  int most_digits_ = 1;
};

}  // namespace natjoin

// Tests of reading lines: where lines end, the byte order mark and carriage
// returns, the line numbers that messages name, and the context line shown
// under a message.
#include "line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "outputs.h"

namespace natjoin {
namespace {

TEST(LineReader, CountsLineFeedsAtEveryLengthAndAcrossManyRounds) {
  // Lengths around a word and a round of 16 bytes, and past 255 rounds,
  // whose counts in bytes would wrap; line feeds everywhere and nowhere.
  for (const size_t length : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{33}, size_t{4080},
                              size_t{4096}, size_t{9000}}) {
    for (const int every : {1, 2, 7, 1 << 30}) {
      std::string text(length, 'x');
      for (size_t i = 0; i < length; i += every) text[i] = '\n';
      EXPECT_EQ(count_line_feeds(text), static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')))
          << length << " bytes, a line feed every " << every;
    }
  }
}

TEST(LineReader, SplitsLinesAtLineFeedsWithoutOneCarriageReturnBeforeThem) {
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"\xEF\xBB\xBFone\r\ntwo\n\r\nthree", {"one", "two", "", "three"}},
      {"", {}},
      {"\xEF\xBB\xBF", {}},
      {"\n", {""}},
      {"a\n", {"a"}},  // no empty line after the last line end
      {"a\n\n", {"a", ""}},
      {"a", {"a"}},
      {"\r", {""}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\r", {"a\rb"}},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "a",
       {"\xEF\xBB\xBF"
        "a"}},  // one mark is skipped, at the start only
      {"a\n\xEF\xBB\xBF", {"a", "\xEF\xBB\xBF"}},
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  for (const auto& c : cases) {
    LineReader reader(c.text, "f");
    std::vector<std::string> lines;
    for (std::string_view line; reader.next(line);) lines.emplace_back(line);
    EXPECT_EQ(lines, c.lines) << testing::PrintToString(c.text);
  }
}

// The message of the error an output function reports for `input`.
std::string error_message(OutputFunction output, const std::string& input) {
  try {
    output(input, "in.txt");
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(LineReader, MessagesNameTheLineCountedFromOneWithEveryLineEnd) {
  const std::string join_line = "expected a join line such as 'join(Emp, Dept)', found ";
  const struct {
    std::string input, message;
  } cases[] = {
      {"\xEF\xBB\xBFjoin(A)\r\n\r\nA(x INT)\r\n",
       "in.txt:3: column 'x' has an unknown type 'INT'; the types are int and char(N)"},
      {"join(A)\n\n\n\nA(x int)\n1\n\nB(y)", "in.txt:8: column 'y' has no type"},
      {"\xEF\xBB\xBFjoin(A)\r\nA(x int)\r\n1\r\n\r\nB(y int", "in.txt:5: schema line has no closing ')'"},
      {"join(A)\n\nA(x int)\n\n  \n",
       "in.txt:5: expected a schema line such as 'Emp(id int, name char(10))', found '  '"},
      {"jon", "in.txt:1: " + join_line + "'jon'"},
      {"", "in.txt:1: " + join_line + "an empty line"},
      {"\xEF\xBB\xBF", "in.txt:1: " + join_line + "an empty line"},
      {"\n", "in.txt:1: " + join_line + "an empty line"},
  };
  for (const auto& c : cases)
    for (const auto& [name, output] : kOutputFunctions)
      EXPECT_EQ(error_message(output, c.input), c.message) << name << ": " << testing::PrintToString(c.input);
}

TEST(ContextLine, ShowsTheLineEscapedAndCutAroundTheFault) {
  const std::string long_line = "T(" + std::string(100, 'a') + " INT, " + std::string(100, 'b') + ")";
  const struct {
    uint64_t number;
    std::string line;
    size_t focus;
    std::string shown;
  } cases[] = {
      {7, "Emp(id int, name)", 12, "    7 | Emp(id int, name)\n"},
      {7, "a\tb\x01'\\", 0, "    7 | a\\tb\\x01'\\\n"},
      {7, long_line, 102, "    7 | ..." + std::string(24, 'a') + " INT, " + std::string(42, 'b') + "...\n"},
      {7, long_line, 0, "    7 | T(" + std::string(70, 'a') + "...\n"},
      {7, "T(" + std::string(100, 'a') + ")", 101, "    7 | ..." + std::string(71, 'a') + ")\n"},
      // A window never starts or ends inside a UTF-8 sequence.
      {7, std::string(30, 'x') + "\xC3\xA9" + std::string(70, 'y'), 55,
       "    7 | ...\xC3\xA9" + std::string(70, 'y') + "\n"},
      {7, std::string(71, 'x') + "\xC3\xA9" + std::string(70, 'y'), 0, "    7 | " + std::string(71, 'x') + "...\n"},
      // Bytes that are not valid UTF-8 (a stray continuation byte, a cut or
      // overlong sequence, a surrogate) and C1 controls are escaped, byte
      // by byte; valid sequences are shown as they are.
      {7, "caf\xC3\xA9 \xFF\x80\xC2\x85\xC0\xAF\xED\xA0\x80\xF0\x9F\x98\x80\xE2\x82", 0,
       "    7 | caf\xC3\xA9 \\xff\\x80\\xc2\\x85\\xc0\\xaf\\xed\\xa0\\x80\xF0\x9F\x98\x80\\xe2\\x82\n"},
      // So are characters that move or reorder the text around them.
      {7,
       "a\xE2\x80\xAE"
       "b\xE2\x80\xA8"
       "c\xE2\x81\xA6"
       "d\xE2\x80\x94",
       0, "    7 | a\\xe2\\x80\\xaeb\\xe2\\x80\\xa8c\\xe2\\x81\\xa6d\xE2\x80\x94\n"},
      // A window of a very long line costs its width, not the line.
      {7, std::string(2'000'000, 'z') + "!" + std::string(2'000'000, 'z'), 2'000'000,
       "    7 | ..." + std::string(24, 'z') + "!" + std::string(47, 'z') + "...\n"},
      // Line numbers beyond the range of an int.
      {4294967297u, "x", 0, "    4294967297 | x\n"},
      {18446744073709551615u, "x", 0, "    18446744073709551615 | x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(context_line(c.number, c.line, c.focus), c.shown) << c.line;
}

}  // namespace
}  // namespace natjoin

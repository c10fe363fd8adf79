// Tests of reading the input in windows within a budget: every line comes
// whole, in order, up to the longest line that the budget reads; a line one
// byte longer, ended or last in the file, is an error located at it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "error.h"
#include "input_pieces.h"
#include "memory_budget.h"
#include "temporary_folder.h"

namespace natjoin {
namespace {

// A budget whose longest line is 64 KiB, read in windows of 4 KiB.
constexpr uint64_t kBudget = uint64_t{512} << 10;
constexpr size_t kWindow = 4096;

// The windows of the file holding `text`, joined, having read ahead up to
// `ahead` bytes when given; or the error's message.
std::string read_in_windows(const std::string& text, uint64_t ahead = 0) {
  const std::string path = test_file_path("natjoin_input_pieces_test.txt");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  std::string joined;
  try {
    InputPieces pieces(path, kWindow, kBudget);
    if (ahead > 0 && pieces.read_whole(ahead)) return "read whole";
    std::string_view lines;
    while (pieces.next(lines)) {
      const bool whole_lines = lines.back() == '\n' || joined.size() + lines.size() == text.size();
      if (!whole_lines) return "a window ends within a line";
      joined.append(lines);
    }
  } catch (const Error& e) {
    joined = e.what();
  }
  std::remove(path.c_str());
  return joined;
}

// Empty lines that take the reading past several windows, so that a long
// line's number is counted across them, and two rows (lines 12289, 12290).
const std::string kRows = std::string(3 * kWindow, '\n') + "r1\nr2\r\n";

TEST(InputPieces, ReadsLinesUpToTheLongestThatTheBudgetReads) {
  const uint64_t longest = longest_line(kBudget);
  ASSERT_EQ(longest, uint64_t{64} << 10);
  // Its bytes before the line feed, a carriage return among them.
  const std::string line(longest, 'x'), crlf_line = std::string(longest - 1, 'x') + "\r\n";
  for (const std::string& text :
       {kRows + line + "\nlast\n", kRows + line + "\n", kRows + line, line, kRows + crlf_line}) {
    EXPECT_EQ(read_in_windows(text), text) << text.size() << " bytes";
    // Read ahead past the line, and not quite to the end.
    EXPECT_EQ(read_in_windows(text + std::string(kWindow, '\n'), text.size() + 10), text + std::string(kWindow, '\n'));
  }
}

TEST(InputPieces, RefusesALineOneByteLongerAtItsLine) {
  const std::string longer(longest_line(kBudget) + 1, 'x');
  const std::string message =
      ": the line is too long for the memory budget of 512 KiB: 65537 bytes of it read, "
      "where a line may take an eighth of the budget (65536 bytes); to read it, give "
      "--memory more than eight times its length";
  struct Case {
    std::string text;
    std::string line;
  };
  const std::string crlf_longer = std::string(longest_line(kBudget), 'x') + "\r\n";
  for (const Case& c : {Case{kRows + longer + "\nlast\n", "12291"}, Case{kRows + longer, "12291"},
                        Case{longer + "\n", "1"}, Case{longer, "1"}, Case{crlf_longer, "1"}}) {
    const std::string got = read_in_windows(c.text);
    EXPECT_NE(got.find(":" + c.line + message), std::string::npos) << got.substr(0, 300);
    // The line whole in a buffer read ahead, which is measured all the same.
    const std::string ahead = read_in_windows(c.text + std::string(kWindow, '\n'), c.text.size() + 10);
    EXPECT_NE(ahead.find(":" + c.line + message), std::string::npos) << ahead.substr(0, 300);
  }
}

}  // namespace
}  // namespace natjoin

// The echo of an input, read back as an input, echoes itself: the echo part
// of an output (join line, empty line, tables) is a tidy input of its own.
// Checked on every end-to-end case that succeeds and on generated inputs,
// through the printers of both joins.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "input_generator.h"
#include "outputs.h"

namespace natjoin {
namespace {

// The two kinds of row that do not read back: a row of spaces echoes as an
// empty line, which ends its table when read back, and a row that ends with a
// carriage return loses it, as any line does before its line feed. True when
// `input` (after its join line) holds such a row, or a schema line that ends
// with a carriage return, which reads back but is not told apart here.
bool has_a_row_that_does_not_read_back(std::string_view input) {
  std::string_view rest = input.substr(std::min(input.size(), input.find('\n') + 1));
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;  // an empty line ends a table
    const size_t last = line.find_last_not_of(' ');
    if (last == std::string_view::npos || line[last] == '\r') return true;
  }
  return false;
}

// Expects `echo` to echo itself when read back, by both joins.
void expect_reads_back_as_itself(const std::string& echo, const std::string& origin) {
  for (const auto& [name, output] : kOutputFunctions)
    EXPECT_EQ(echo_section(output(echo, "echo.txt")), echo) << name << ", echo of " << origin << ":\n" << echo;
}

TEST(RoundTrip, EchoOfEveryEndToEndCaseReadsBackAsItself) {
  int cases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(NATJOIN_E2E_CASES)) {
    const std::filesystem::path expected = entry.path() / "expected.txt";
    if (!std::filesystem::exists(expected)) continue;                 // a case of an error
    if (std::filesystem::exists(entry.path() / "options")) continue;  // not the whole output
    ++cases;
    if (has_a_row_that_does_not_read_back(file_text(entry.path() / "input.txt"))) continue;
    expect_reads_back_as_itself(echo_section(file_text(expected)), entry.path().filename().string());
  }
  ASSERT_GT(cases, 0) << "no end-to-end cases found in " << NATJOIN_E2E_CASES;
}

TEST(RoundTrip, EchoOfGeneratedInputsReadsBackAsItself) {
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    const std::string input = InputGenerator(seed).input();
    if (has_a_row_that_does_not_read_back(input)) continue;
    for (const auto& [name, output] : kOutputFunctions)
      expect_reads_back_as_itself(echo_section(output(input, "in.txt")),
                                  std::string(name) + " output of seed " + std::to_string(seed));
    if (HasFailure()) break;
  }
}

TEST(RoundTrip, RowsOfSpacesAndCarriageReturnsAtTheEndAreTheRowsThatDoNotReadBack) {
  const struct {
    std::string input, echo, echo_of_echo;
  } cases[] = {
      {"join(A)\nA(x int)\n1\n   \n", "join(A)\n\nA(x int)\n1\n\n\n", "join(A)\n\nA(x int)\n1\n\n"},
      {"join(A)\nA(x int)\n1\r\r\n", "join(A)\n\nA(x int)\n1\r\n\n", "join(A)\n\nA(x int)\n1\n\n"},
      {"join(A)\nA(x int)\n1, 2\r \n", "join(A)\n\nA(x int)\n1,2\r\n\n", "join(A)\n\nA(x int)\n1,2\n\n"},
      {"join(A)\nA(x int)\n\t\r\r\n", "join(A)\n\nA(x int)\n\t\r\n\n", "join(A)\n\nA(x int)\n\t\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(has_a_row_that_does_not_read_back(c.input)) << c.input;
    for (const auto& [name, output] : kOutputFunctions) {
      const std::string echo = echo_section(output(c.input, "in.txt"));
      EXPECT_EQ(echo, c.echo) << name;
      EXPECT_EQ(echo_section(output(echo, "echo.txt")), c.echo_of_echo) << name;
    }
  }
  // Spaces or a carriage return within a row, or a tab at its end, read back.
  for (const char* input : {"join(A)\nA(x int)\n1 ,\r2\n", "join(A)\nA(x int)\n1\t\r\n", "join(A)\nA(x int)\n \t \n"})
    EXPECT_FALSE(has_a_row_that_does_not_read_back(input)) << input;
}

}  // namespace
}  // namespace natjoin

// The fast engine against the straightforward join, on many generated inputs
// built to hit the hard cases (input_generator.h), against a stable sort on
// results too large for the straightforward join, and against the expected
// outputs of the end-to-end cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <random>
#include <sstream>
#include <string>

#include "input_generator.h"
#include "osztalyok.h"
#include "outputs.h"
#include "parallel.h"
#include "parse.h"
#include "relation.h"

namespace natjoin {
namespace {

#ifndef NATJOIN_DIFFERENTIAL_SEEDS
#define NATJOIN_DIFFERENTIAL_SEEDS 20000
#endif
constexpr uint32_t kSeeds = NATJOIN_DIFFERENTIAL_SEEDS;

// Every comparison runs on one thread, and on three threads with work cut
// into pieces as small as they come and cells as wide as a text of 4 GiB
// makes, so that small inputs take the paths of large ones: pieces that
// meet mid-table, mid-result and mid-group.
struct Threads {
  size_t count;
  bool smallest_pieces;
};
// Test names show the parameter by its name, not as bytes.
void PrintTo(const Threads& threads, std::ostream* out) {
  *out << threads.count << (threads.smallest_pieces ? " threads, smallest pieces" : " thread");
}

class Differential : public ::testing::TestWithParam<Threads> {
 protected:
  void SetUp() override {
    set_parallel_for_testing(GetParam().count, GetParam().smallest_pieces);
    set_wide_cells_for_testing(GetParam().smallest_pieces);
  }
  void TearDown() override {
    set_parallel_for_testing(0, false);
    set_wide_cells_for_testing(false);
  }
};

INSTANTIATE_TEST_SUITE_P(Threads, Differential, ::testing::Values(Threads{1, false}, Threads{3, true}),
                         [](const ::testing::TestParamInfo<Threads>& param_info) {
                           return param_info.param.count == 1
                                      ? std::string("OneThread")
                                      : std::to_string(param_info.param.count) + "ThreadsSmallPieces";
                         });

// A budget of a few KiB and windows of a few dozen bytes, which vary with
// the seed: tables cut across windows, many partitions, keys cut into blocks
// of a few pairs, and runs merged in more than one pass.
uint64_t tiny_budget(uint32_t seed) { return 256 + 512 * (seed % 8); }
size_t tiny_window(uint32_t seed) { return 16 + seed % 97; }

TEST_P(Differential, EngineMatchesStraightforwardJoin) {
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    std::string input = InputGenerator(seed).input();
    std::string expected = reference_output(input, "in.txt");
    ASSERT_EQ(engine_output(input, "in.txt"), expected) << "seed " << seed << ", input:\n" << input;
    ASSERT_EQ(out_of_core_output(input, "in.txt", tiny_budget(seed), tiny_window(seed)), expected)
        << "out of core, seed " << seed << ", input:\n"
        << input;
  }
}

TEST_P(Differential, EndToEndCasesGiveTheirExpectedBytes) {
  // Outputs that neither join computed: a rule that both share (how a value
  // reads as a number) is checked here too, and so are the wide cells.
  int cases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(NATJOIN_E2E_CASES)) {
    const std::filesystem::path expected = entry.path() / "expected.txt";
    if (!std::filesystem::exists(expected)) continue;                 // a case of an error
    if (std::filesystem::exists(entry.path() / "options")) continue;  // not the whole output
    ++cases;
    EXPECT_EQ(engine_output(file_text(entry.path() / "input.txt"), "input.txt"), file_text(expected))
        << entry.path().filename();
  }
  ASSERT_GT(cases, 0) << "no end-to-end cases found in " << NATJOIN_E2E_CASES;
}

TEST_P(Differential, LargerMixedColumnsStillMatch) {
  // Many rows per group of the columns before a mixed one.
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    static const char* const kValues[] = {"'a'", "'b'", "", "0", "-2", "3", "'c'", "abc", "03", "'a b'"};
    std::string input = "join(L, R)\nL(k int, v int)\n";
    for (int r = 0; r < 60; ++r) input += std::to_string(pick(3)) + "," + kValues[pick(10)] + "\n";
    input += "\nR(k int, w int)\n";
    for (int r = 0; r < 8; ++r) input += std::to_string(pick(3)) + "," + kValues[pick(10)] + "\n";
    ASSERT_EQ(engine_output(input, "in.txt"), reference_output(input, "in.txt")) << "seed " << seed << "\n" << input;
  }
}

TEST(DifferentialAtScale, RowsRepeatedPastAMillionPairsStillMatch) {
  // Past a million pairs, and eight times the rows, the join is made again
  // without the rows that repeat an earlier one, exactly or equivalently:
  // in a product, and on keys.
  for (uint32_t seed = 1; seed <= 2; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    static const char* const kValues[] = {"1", "01", "+1", "'a'", "'a'", " ", "0", "2", "-1", "'b'"};
    // Keys that are equivalent but other text do not match: their rows are
    // never set aside for each other.
    static const char* const kKeys[] = {"1", "01", "2"};
    const bool keyed = seed != 1;
    auto rows = [&](std::string& text, int count) {
      for (int r = 0; r < count; ++r)
        text += (keyed ? std::string(kKeys[pick(3)]) + "," : std::string()) + kValues[pick(10)] + "\n";
    };
    std::string input = keyed ? "join(L, R)\nL(k int, v int)\n" : "join(L, R)\nL(v int)\n";
    rows(input, keyed ? 1800 : 1100);
    input += keyed ? "\nR(k int, w int)\n" : "\nR(w int)\n";
    rows(input, keyed ? 1800 : 1000);
    ASSERT_EQ(engine_output(input, "in.txt"), reference_output(input, "in.txt")) << "seed " << seed;
  }
}

TEST_P(Differential, RowsRepeatedByteForByteStillMatch) {
  // Far more pairs than rows, from rows that repeat others exactly, or only
  // equivalently (1, 01, +1), on one or two keys or none: the first of
  // equivalent rows must still come from the first pair that gives one.
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    static const char* const kValues[] = {"1", "01", "+1", "'a'", "'a'", " ", "0", "2"};
    const bool keyed = seed % 3 != 0;
    const int keys = 1 + pick(2);
    auto rows = [&](std::string& text, int count) {
      for (int r = 0; r < count; ++r) text += (keyed ? std::to_string(pick(keys)) + "," : "") + kValues[pick(8)] + "\n";
    };
    std::string input = keyed ? "join(L, R)\nL(k int, v int)\n" : "join(L, R)\nL(v int)\n";
    rows(input, 40);
    input += keyed ? "\nR(k int, w int)\n" : "\nR(w int)\n";
    rows(input, 40);
    ASSERT_EQ(engine_output(input, "in.txt"), reference_output(input, "in.txt")) << "seed " << seed << "\n" << input;
  }
}

}  // namespace
}  // namespace natjoin

namespace natjoin {
namespace {

// The rows of a two-table join as a stable sort that keeps the first of each
// run of equivalent rows: what sorted insertion builds when every column
// orders consistently. Fast enough for results too large for the reference.
std::string stable_sort_oracle(const std::string& input) {
  LineReader reader(input, "in.txt");
  Join_kifejezes expression = read_join_line(reader);
  Adatbazis database(reader);
  const Tabla& left = *database.tables[0];
  const Tabla& right = *database.tables[1];
  Sema schema;
  schema.name = "result";
  for (const auto& attribute : left.schema.attributes) schema.attributumot_hozzaad(attribute);
  for (const auto& attribute : right.schema.attributes) schema.attributumot_hozzaad(attribute);
  std::vector<Sor> rows;
  for (const auto& l : left.rows) {
    for (const auto& r : right.rows) {
      std::string text;
      bool match = true;
      for (const auto& attribute : schema.attributes) {
        bool in_left = left.schema.attributuma_e(*attribute), in_right = right.schema.attributuma_e(*attribute);
        std::string value = in_left ? (*l)[left.schema.hanyadik_attributum(*attribute)]
                                    : (*r)[right.schema.hanyadik_attributum(*attribute)];
        if (in_left && in_right && value != (*r)[right.schema.hanyadik_attributum(*attribute)]) match = false;
        text += value + ",";
      }
      text.pop_back();
      if (match) rows.emplace_back(text);
    }
  }
  std::stable_sort(rows.begin(), rows.end());
  std::ostringstream out;
  out << schema;
  for (size_t i = 0; i < rows.size(); ++i)
    if (i == 0 || rows[i - 1] < rows[i]) out << rows[i];
  return out.str();
}

// Where two long texts first differ, for a failure message of sensible size.
std::string first_difference(const std::string& a, const std::string& b) {
  size_t at = std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first - a.begin();
  size_t from = at < 40 ? 0 : at - 40;
  return "at byte " + std::to_string(at) + ": '" + a.substr(from, 80) + "' against '" + b.substr(from, 80) + "'";
}

TEST_P(Differential, LargeGroupsMatchAStableSortOracle) {
  // Over 65,536 pairs, so that the first column is ordered by the counting
  // sort (few distinct values, or as many as there are pairs) or by the radix
  // sort (far more distinct values in the source than pairs, over all eight
  // bytes of its keys when they span 18 digits), and later columns within
  // large groups by the small sorts. The first column takes values in
  // [low, high], or, when `near_limit_digits` is set, values near the limits
  // of machine integers of at most that many digits, which make few large
  // groups.
  const std::string right = "R(k int, c char(3))\n0,'x'\n1,'y'\n0,'z'\n1,'x'\n";
  const struct {
    int64_t low, high;
    size_t near_limit_digits;
    int rows, k_modulus;
    std::string right;
  } cases[] = {
      {0, 3, 0, 40000, 2, right},
      {0, 1000000000, 0, 40000, 2, right},
      {0, 1000000000, 0, 300000, 6, "R(k int, c char(3))\n0,'x'\n0,'y'\n"},
      {-999999999999999999, 999999999999999999, 0, 40000, 2, right},
      {0, 0, 19, 40000, 2, right},
      {0, 0, 21, 40000, 2, right},
  };
  std::mt19937 random(7);
  for (const auto& c : cases) {
    std::vector<std::string> choices;
    for (const std::string& value : near_limits())
      if (value.size() - (value[0] == '-') <= c.near_limit_digits) choices.push_back(value);
    std::string input = "join(L, R)\nL(a int, b int, k int)\n";
    for (int i = 0; i < c.rows; ++i) {
      if (choices.empty()) {
        input += std::to_string(std::uniform_int_distribution<int64_t>(c.low, c.high)(random));
      } else {
        input += choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(random)];
      }
      input += ',' + std::to_string(std::uniform_int_distribution<int>(-50, 50)(random)) + ',' +
               std::to_string(i % c.k_modulus) + '\n';
    }
    input += "\n" + c.right;
    std::string engine = result_section(engine_output(input, "in.txt")), oracle = stable_sort_oracle(input);
    EXPECT_TRUE(engine == oracle) << "values " << c.low << ".." << c.high << " or near limits of "
                                  << c.near_limit_digits << " digits, rows " << c.rows << ", "
                                  << first_difference(engine, oracle);
  }
}

// A value for a column that mixes every kind: quoted texts that share long
// prefixes, end within a window of bytes or hold zero bytes, values worth
// zero, and numbers of either sign and any length.
std::string mixed_value(std::mt19937& random) {
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  switch (pick(10)) {
    case 0:
    case 1: {
      std::string text = "'";
      for (int i = pick(20); i > 0; --i) text += "ab\0"[pick(3)];
      return pick(2) ? text + "'" : text;  // a closing quote is optional
    }
    case 2:
      return "'a shared prefix of more than two windows " + std::to_string(pick(5000)) + "'";
    case 3:
      return std::vector<std::string>{"", "0", "-0", "abc", " -0"}[pick(5)];
    case 4:
      return std::string("-").append(std::to_string(pick(1000)));
    case 5:
      return std::string(pick(2) ? "-" : "") + (pick(2) ? "0" : "") + std::to_string(pick(100)) +
             "000000000000000000000" + std::to_string(pick(10));
    default:
      return std::string(pick(2) ? "0" : "").append(std::to_string(pick(100000)));
  }
}

TEST_P(Differential, LargeGroupsOfAMixedColumnMatchAStableSortOracle) {
  // A first column mixing kinds with thousands of distinct values of each,
  // then a mixed column within large groups of a small first column.
  std::mt19937 random(11);
  for (bool mixed_first : {true, false}) {
    std::string input = "join(L, R)\nL(a int, b int, k int)\n";
    for (int i = 0; i < 70000; ++i) {
      std::string a = mixed_first ? mixed_value(random) : std::to_string(i % 3);
      std::string b =
          mixed_first ? std::to_string(std::uniform_int_distribution<int>(-5, 5)(random)) : mixed_value(random);
      input += a + "," + b + "," + std::to_string(i % 2) + "\n";
    }
    input += "\nR(k int, c char(3))\n0,'x'\n1,''\n0,\n";
    std::string engine = result_section(engine_output(input, "in.txt")), oracle = stable_sort_oracle(input);
    EXPECT_TRUE(engine == oracle) << "mixed first " << mixed_first << ", " << first_difference(engine, oracle);
  }
}

}  // namespace
}  // namespace natjoin

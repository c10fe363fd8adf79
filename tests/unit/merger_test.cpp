// The merge of sorted runs: every row in row order, and of equivalent rows
// (7 and 07, equal as the order stage compares them) only the first that
// the join generated, the one of the least tags, whichever run holds it and
// however many passes the merge takes.
#include "out_of_core/merger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "temporary_folder.h"
namespace natjoin {
namespace {

// A row of a run: its tags, its values, and the rows of its text it stands for.
struct Row {
  uint64_t left, right;
  std::vector<std::string> values;
  uint64_t weight = 1;
};

// The values of a row as "first,second,...".
template <typename Values>
std::string joined(const Values& values) {
  std::string text;
  for (size_t c = 0; c < values.size(); ++c) {
    if (c > 0) text += ',';
    text += values[c];
  }
  return text;
}

// Runs of the given rows, each run in row order.
RunWriter::Runs write_runs(const std::vector<std::vector<Row>>& runs) {
  RunWriter writer(temporary_folder());
  for (const std::vector<Row>& run : runs) {
    writer.begin_run();
    for (const Row& row : run) {
      const uint64_t tags[2] = {row.left, row.right};
      put_record(
          writer.text(), tags, 2,
          [&](auto put) {
            for (const std::string& value : row.values) put(value);
          },
          row.weight);
    }
    writer.end_run();
  }
  return writer.finish();
}

// The rows of `width` values that a merge in passes of `fan_in` runs keeps,
// as "first,second,...".
std::vector<std::string> merged(const std::vector<std::vector<Row>>& runs, size_t fan_in, size_t width = 2) {
  Progress quiet(false);
  std::vector<std::string> rows;
  merge_in_passes(write_runs(runs), width, MergeSizes{fan_in, 1 << 16, 1 << 16}, temporary_folder(), quiet,
                  [&](const Record& record) {
                    EXPECT_EQ(values_text(record), joined(record.values));
                    rows.push_back(joined(record.values));
                  });
  return rows;
}

// Five runs whose equivalent rows come first from a later run: the one of
// the least tags is kept ('x' with 07 in run 3, 7 with 'y' in run 4).
const std::vector<std::vector<Row>> kRuns = {
    {{5, 0, {"-3", "'a'"}}, {6, 1, {"007", "'x'"}}, {9, 9, {"10", "1"}}},
    {{7, 0, {"'b'", "2"}}, {8, 0, {"7", "'x'"}}},
    {{4, 4, {"-3", "'a'"}}, {7, 7, {"7", "'y'"}}},
    {{2, 8, {"07", "'x'"}}},
    {{0, 9, {"7", "'y'"}}, {3, 3, {"10", "01"}}, {1, 1, {"11", ""}}},
};
const std::vector<std::string> kKept = {"-3,'a'", "'b',2", "07,'x'", "7,'y'", "10,01", "11,"};

TEST(Merger, KeepsTheFirstGeneratedOfEquivalentRowsAcrossRunsAndPasses) {
  for (const size_t fan_in : {size_t{8}, size_t{2}, size_t{3}}) {
    EXPECT_EQ(merge_passes(kRuns.size(), fan_in), fan_in == 8 ? 1u : (fan_in == 2 ? 3u : 2u));
    EXPECT_EQ(merged(kRuns, fan_in), kKept) << "fan-in " << fan_in;
  }
}

// Rows that stand for several of their text keep their weight through the
// passes, kept or dropped: the kept row's is its own, the dropped row's goes
// with it to whoever counts the rows dropped.
TEST(Merger, CarriesWeightsThroughPassesToKeptAndDroppedRows) {
  const std::vector<std::vector<Row>> runs = {
      {{1, 1, {"7", "1"}, 3}, {4, 0, {"8", "2"}}},
      {{2, 0, {"07", "1"}, 5}, {3, 3, {"8", "2"}, 2}},
      {{0, 5, {"9", "'z'"}, 4}},
  };
  for (const size_t fan_in : {size_t{8}, size_t{2}}) {
    Progress quiet(false);
    std::vector<std::string> kept, dropped;
    auto described = [](const Record& record) {
      return joined(record.values) + "#" + std::to_string(record.weight) + "@" + std::to_string(record.tags[0]) + "." +
             std::to_string(record.tags[1]);
    };
    merge_in_passes(
        write_runs(runs), 2, MergeSizes{fan_in, 1 << 16, 1 << 16}, temporary_folder(), quiet,
        [&](const Record& record) { kept.push_back(described(record)); },
        [&](const Record& first, const Record& other) {
          dropped.push_back(described(first) + " drops " + described(other));
        });
    EXPECT_EQ(kept, (std::vector<std::string>{"7,1#3@1.1", "8,2#2@3.3", "9,'z'#4@0.5"})) << "fan-in " << fan_in;
    EXPECT_EQ(dropped, (std::vector<std::string>{"7,1#3@1.1 drops 07,1#5@2.0", "8,2#2@3.3 drops 8,2#1@4.0"}))
        << "fan-in " << fan_in;
  }
}

TEST(Merger, GivesEveryRowInRowOrderThenTagOrder) {
  const RunWriter::Runs runs = write_runs(kRuns);
  RunMerger merger(*runs.file, runs.spans, 2, 4096);
  std::vector<std::string> rows;
  while (const OrderedRow* row = merger.next())
    rows.push_back(joined(row->record.values) + "@" + std::to_string(row->record.tags[0]) + "." +
                   std::to_string(row->record.tags[1]));
  EXPECT_EQ(rows,
            (std::vector<std::string>{"-3,'a'@4.4", "-3,'a'@5.0", "'b',2@7.0", "07,'x'@2.8", "007,'x'@6.1", "7,'x'@8.0",
                                      "7,'y'@0.9", "7,'y'@7.7", "10,01@3.3", "10,1@9.9", "11,@1.1"}));
  EXPECT_EQ(merger.bytes_read(), runs.file->size());
}

// Many runs of rows drawn from few values, some of them other spellings of
// the same number (7, 07, 007), with keys of all kinds: the merge keeps, of
// each class of equivalent rows, the one of the least tags, in row order,
// as sorting all the rows and keeping the first of each class does. Rows of
// numbers only, and rows wider than the numbers a merge keeps side by side
// (NumberPrefix), whose comparisons go on past them.
struct ManyRunsCase {
  size_t width;
  std::vector<std::string> values;
};
const ManyRunsCase kManyRunsCases[] = {
    {2, {"7", "07", "007", "-1", "10", "'a'", "'b'", "", "99999999999999999999"}},
    {3, {"7", "07", "0000000000000000000007", "-1", "10", "123456789012345678", "1234567890123456789", "0"}},
    {6, {"7", "07", "-1", "'a'", "", "99999999999999999999"}},
    {6, {"1", "2", "02"}},
};

TEST(Merger, AgreesWithASortOfAllRowsOverManyRuns) {
  for (const ManyRunsCase& test : kManyRunsCases) {
    std::vector<std::vector<Row>> runs(37);
    uint64_t state = 12345;
    const auto draw = [&](size_t n) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      return static_cast<size_t>((state >> 33) % n);
    };
    for (uint64_t tag = 0; tag < 3000; ++tag) {
      Row row{draw(500), tag, {}};
      for (size_t c = 0; c < test.width; ++c) row.values.push_back(test.values[draw(test.values.size())]);
      runs[draw(runs.size())].push_back(row);
    }
    const auto row_order = [](const Row& a, const Row& b) {
      for (size_t c = 0; c < a.values.size(); ++c)
        if (const int order = compare_values(a.values[c], b.values[c]); order != 0) return order;
      return 0;
    };
    const auto before = [&](const Row& a, const Row& b) {
      const int order = row_order(a, b);
      return order != 0 ? order < 0 : std::tie(a.left, a.right) < std::tie(b.left, b.right);
    };
    std::vector<Row> all;
    for (std::vector<Row>& run : runs) {
      std::sort(run.begin(), run.end(), before);
      // A run holds no equivalent rows: the order stage keeps the first.
      run.erase(std::unique(run.begin(), run.end(), [&](const Row& a, const Row& b) { return row_order(a, b) == 0; }),
                run.end());
      all.insert(all.end(), run.begin(), run.end());
    }
    std::sort(all.begin(), all.end(), before);
    std::vector<std::string> expected;
    for (size_t i = 0; i < all.size(); ++i)
      if (i == 0 || row_order(all[i - 1], all[i]) != 0) expected.push_back(joined(all[i].values));
    for (const size_t fan_in : {size_t{64}, size_t{5}})
      EXPECT_EQ(merged(runs, fan_in, test.width), expected) << "width " << test.width << ", fan-in " << fan_in;
  }
}

TEST(Merger, ReadsOneRunThrough) {
  // Within one run the order stage has already dropped equivalent rows.
  EXPECT_EQ(merged({kRuns[0]}, 8), (std::vector<std::string>{"-3,'a'", "007,'x'", "10,1"}));
  EXPECT_EQ(merged({}, 8), std::vector<std::string>{});
}

}  // namespace
}  // namespace natjoin

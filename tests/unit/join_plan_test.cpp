// The plan of a join out of core: which kind of partitions a pair of tables
// gets, where the cuts of ranges fall (weighted by the bytes of the sampled
// rows), and which partition a value goes to. A plan that put every row in
// one partition would fail here, not only in a slow end-to-end run.
#include "out_of_core/join_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace natjoin {
namespace {

// Columns of the given names, owned by the test's store.
class Columns {
 public:
  std::vector<const Attributum*> of(const std::vector<std::string>& names) {
    std::vector<const Attributum*> columns;
    for (const std::string& name : names) columns.push_back(&store_.emplace_back(name + " int"));
    return columns;
  }

 private:
  AttributeStore store_;
};

// A sample of the values first..last, each a record of `bytes` bytes.
std::vector<SampledValue> values(int first, int last, uint64_t bytes) {
  std::vector<SampledValue> sample;
  for (int v = first; v <= last; ++v) sample.push_back(SampledValue{std::to_string(v), bytes});
  return sample;
}

std::vector<std::string> cut_texts(const JoinPlan& plan) {
  std::vector<std::string> texts;
  for (const OrderedValue& cut : plan.cuts()) texts.emplace_back(cut.text);
  return texts;
}

constexpr uint64_t kPartition = 250, kBlock = 500;

TEST(JoinPlan, PicksRangesOrAHashForAPairOfTables) {
  Columns columns;
  const auto with_a = columns.of({"a", "k"}), also_a = columns.of({"a", "w"}), without_a = columns.of({"k", "w"});
  const Attributum* a = with_a[0];
  const std::vector<SampledValue> spread = values(1, 100, 10), hot(100, SampledValue{"7", 60}), none;
  struct Case {
    const char* name;
    const std::vector<const Attributum*>* left_columns;
    const std::vector<const Attributum*>* right_columns;
    uint64_t left_bytes, right_bytes;
    bool itself;
    const Attributum* first_column;
    const std::vector<SampledValue>* left_sample;
    const std::vector<SampledValue>* right_sample;
    bool by_ranges, whole_left, whole_right;
    size_t count;
  };
  const Case cases[] = {
      {"both hold the first column", &with_a, &also_a, 1000, 1000, false, a, &spread, &spread, true, false, false, 8},
      {"the other fits a block", &with_a, &without_a, 1000, kBlock, false, a, &spread, &none, true, false, true, 4},
      {"the other fits a block, on the left", &without_a, &with_a, 100, 1000, false, a, &none, &spread, true, true,
       false, 4},
      {"the other is larger than a block", &with_a, &without_a, 1000, kBlock + 1, false, a, &spread, &none, false,
       false, false, 7},
      {"no first column", &with_a, &also_a, 1000, 1000, false, nullptr, &spread, &spread, false, false, false, 8},
      {"one hot value on both sides", &with_a, &also_a, 6000, 6000, false, a, &hot, &hot, false, false, false, 48},
      {"one hot value on one side", &with_a, &also_a, 6000, 1000, false, a, &hot, &spread, true, false, false, 28},
      {"a side with rows and no sample", &with_a, &also_a, 1000, 1000, false, a, &spread, &none, false, false, false,
       8},
      {"a side without rows", &with_a, &also_a, 1000, 0, false, a, &spread, &none, true, false, false, 4},
      {"a relation with itself, cut once", &with_a, &with_a, 1000, 1000, true, a, &spread, &spread, true, false, false,
       4},
      {"a hot relation with itself", &with_a, &with_a, 6000, 6000, true, a, &hot, &hot, false, false, false, 24},
      {"tiny tables", &with_a, &also_a, 10, 10, false, a, &spread, &spread, true, false, false, 1},
  };
  for (const Case& c : cases) {
    const std::vector<SampledValue>* samples[2] = {c.left_sample, c.right_sample};
    const JoinPlan plan =
        plan_join(PlanSide{c.left_columns, c.left_bytes}, PlanSide{c.right_columns, c.right_bytes}, c.itself,
                  c.first_column, kPartition, kBlock, [&](size_t side, size_t) { return *samples[side]; });
    EXPECT_EQ(plan.by_ranges(), c.by_ranges) << c.name;
    EXPECT_EQ(plan.whole(0), c.whole_left) << c.name;
    EXPECT_EQ(plan.whole(1), c.whole_right) << c.name;
    EXPECT_EQ(plan.count(), c.count) << c.name;
  }
}

TEST(JoinPlan, CutsRangesOfEqualBytesAndPutsEachValueInItsRange) {
  Columns columns;
  const auto left = columns.of({"a", "k"}), right = columns.of({"a", "w"});
  // 100 sampled rows of 10 bytes, standing for 1000 bytes: four ranges.
  const JoinPlan plan =
      plan_join(PlanSide{&left, 1000}, PlanSide{&right, 0}, false, left[0], kPartition, kBlock,
                [](size_t side, size_t) { return side == 0 ? values(1, 100, 10) : values(0, -1, 0); });
  ASSERT_TRUE(plan.by_ranges());
  ASSERT_EQ(plan.count(), 4u);
  EXPECT_EQ(cut_texts(plan), (std::vector<std::string>{"26", "51", "76"}));
  const struct {
    const char* value;
    size_t partition;
  } rows[] = {
      {"-123456789012345678901234", 0},
      {"-5", 0},
      {"'x'", 0},  // quoted values order after negative numbers, before 0
      {"", 0},     // an empty value is 0
      {"25", 0},
      {"26", 1},
      {"026", 1},  // the same number
      {"26kg", 1},
      {"50", 1},
      {"51", 2},
      {"75", 2},
      {"76", 3},
      {"1000", 3},
      {"123456789012345678901234", 3},
  };
  for (const auto& row : rows) {
    // Either side finds the value in its own first column.
    EXPECT_EQ(plan.partition_of(0, {row.value, "9"}), row.partition) << row.value;
    EXPECT_EQ(plan.partition_of(1, {row.value, "9"}), row.partition) << row.value;
  }
}

TEST(JoinPlan, FindsTheRangeOfEveryNumberWhateverTheNumberOfCuts) {
  Columns columns;
  const auto left = columns.of({"a"}), right = columns.of({"a"});
  // 1 to 9 partitions of the values 1..100 (cuts of an odd and an even
  // number, the search's every length), each number found against the cuts.
  for (uint64_t count = 1; count <= 9; ++count) {
    const JoinPlan plan =
        plan_join(PlanSide{&left, count * kPartition}, PlanSide{&right, 0}, false, left[0], kPartition, kBlock * 100,
                  [](size_t side, size_t) { return side == 0 ? values(1, 100, 10) : values(0, -1, 0); });
    ASSERT_TRUE(plan.by_ranges());
    ASSERT_EQ(plan.count(), count);
    std::vector<int64_t> cuts;
    for (const OrderedValue& cut : plan.cuts()) cuts.push_back(cut.number);
    for (int64_t v = -1; v <= 102; ++v) {
      const size_t expected = static_cast<size_t>(std::upper_bound(cuts.begin(), cuts.end(), v) - cuts.begin());
      EXPECT_EQ(plan.partition_of(0, {std::to_string(v)}), expected) << count << " ranges, " << v;
    }
  }
}

TEST(JoinPlan, CutsByTheBytesOfTheSampledRowsNotTheirCount) {
  Columns columns;
  const auto left = columns.of({"a"}), right = columns.of({"a"});
  // Values 1 to 50 in records of 30 bytes, 51 to 100 in records of 10: half
  // of the bytes lie below 34, though half of the rows lie below 51.
  std::vector<SampledValue> sample = values(1, 50, 30), light = values(51, 100, 10);
  sample.insert(sample.end(), light.begin(), light.end());
  const JoinPlan plan = plan_join(PlanSide{&left, 2000}, PlanSide{&right, 0}, false, left[0], 1000, kBlock,
                                  [&](size_t side, size_t) { return side == 0 ? sample : values(0, -1, 0); });
  ASSERT_TRUE(plan.by_ranges());
  ASSERT_EQ(plan.count(), 2u);
  EXPECT_EQ(cut_texts(plan), std::vector<std::string>{"34"});
}

TEST(JoinPlan, SpreadsRowsByAHashOfTheirKeyWhereverItStands) {
  Columns columns;
  const auto left = columns.of({"b", "k"}), right = columns.of({"j", "k"});
  const JoinPlan plan = plan_join(PlanSide{&left, 100000}, PlanSide{&right, 100000}, false, nullptr, kPartition, kBlock,
                                  [](size_t, size_t) { return values(0, -1, 0); });
  ASSERT_FALSE(plan.by_ranges());
  ASSERT_EQ(plan.count(), 800u);
  std::vector<size_t> rows_in(plan.count());
  for (int key = 0; key < 8000; ++key) {
    const std::string text = std::to_string(key);
    // The key is the second column on both sides; the first never counts.
    const size_t k = plan.partition_of(0, {"1", text});
    EXPECT_EQ(plan.partition_of(1, {"2", text}), k) << key;
    ++rows_in[k];
  }
  // 10 keys a partition on average: none holds a tenth of all.
  for (size_t k = 0; k < rows_in.size(); ++k) EXPECT_LT(rows_in[k], 800u) << "partition " << k;
}

// Equivalent result rows must share a partition, so that one whose order
// does not matter drops its own: keys of equivalent values go together.
TEST(JoinPlan, PutsEquivalentKeysInOnePartition) {
  Columns columns;
  const auto left = columns.of({"k"}), right = columns.of({"k"});
  const JoinPlan plan = plan_join(PlanSide{&left, 100000}, PlanSide{&right, 100000}, false, nullptr, kPartition, kBlock,
                                  [](size_t, size_t) { return values(0, -1, 0); });
  ASSERT_FALSE(plan.by_ranges());
  const std::vector<std::vector<std::string>> equivalents = {
      {"7", "07", "+7", " 7", "007x"},
      {"-12", "-012", " -12"},
      {"0", "-0", "+00", "", "x", "-"},
      {"123456789012345678901234567890", "0123456789012345678901234567890"},
      {"'7'"},
  };
  std::vector<size_t> partitions;
  for (const auto& values : equivalents) {
    const size_t k = plan.partition_of(0, {values[0]});
    partitions.push_back(k);
    for (const std::string& value : values) {
      EXPECT_EQ(plan.partition_of(0, {value}), k) << value;
      EXPECT_EQ(plan.partition_of(1, {value}), k) << value;
    }
  }
  // Not all in one: equivalence, not a constant, decides.
  EXPECT_LT(std::count(partitions.begin(), partitions.end(), partitions[0]), std::ssize(partitions));
}

}  // namespace
}  // namespace natjoin

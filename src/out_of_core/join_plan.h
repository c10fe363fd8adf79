// Where the rows of a join go (JoinPlan, made by plan_join): which of a
// number of partitions holds a row of either side, decided from the
// relations' columns and sizes and a sample of their rows alone, so that a
// table of cases tests it. Partitions that are ranges of the result's first
// column give results that follow one another in order; partitions by a
// hash of the key give results to merge, or, when their order does not
// matter, each partition's result on its own. Either way each partition joins
// on its own, whatever the others hold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "osztalyok.h"
#include "out_of_core/ordered_value.h"

namespace natjoin {

// The most partitions of one join.
constexpr size_t kMostPartitions = 4096;

// One side of a join as a plan sees it: its columns (which outlive the
// plan) and the bytes of its records.
struct PlanSide {
  const std::vector<const Attributum*>* columns;
  uint64_t bytes;
};

// A row of a side's sample: its value in the result's first column, and
// the bytes of its record.
struct SampledValue {
  std::string value;
  uint64_t bytes;
};

// The sample of side 0 or 1, its values of its column `column`: read only
// when the plan needs it.
using ReadSample = std::function<std::vector<SampledValue>(size_t side, size_t column)>;

class JoinPlan {
 public:
  JoinPlan(JoinPlan&&) = default;  // the cuts' texts stay where they are
  JoinPlan& operator=(JoinPlan&&) = default;
  JoinPlan(const JoinPlan&) = delete;
  JoinPlan& operator=(const JoinPlan&) = delete;

  size_t count() const { return count_; }
  // Whether the partitions are ranges of the result's first column, whose
  // results follow one another in order; else by a hash of the key.
  bool by_ranges() const { return by_ranges_; }
  // Whether a side joins every partition whole rather than being cut
  // (partitions by ranges only, of a side that fits a block and does not
  // hold the result's first column).
  bool whole(size_t side) const { return whole_[side]; }
  // The values that start the partitions after the first, when by ranges.
  const std::vector<OrderedValue>& cuts() const { return cuts_; }

  // The partition of a row of side `side` (0 left, 1 right) of these
  // values: by ranges, the number of cuts at most its value of the first
  // column; by hash, rows whose keys are equivalent (the same text, or
  // `7` and `07`) go together, and so do equivalent result rows.
  size_t partition_of(size_t side, const std::vector<std::string_view>& values) const;

 private:
  friend JoinPlan plan_join(const PlanSide& left, const PlanSide& right, bool itself, const Attributum* first_column,
                            uint64_t partition_bytes, uint64_t block_bytes, const ReadSample& read_sample);
  static constexpr size_t kAbsent = SIZE_MAX;

  JoinPlan() = default;
  size_t cuts_at_most(int64_t number) const;

  std::vector<size_t> key_[2];  // the columns both sides hold, in the left's order
  size_t first_column_[2] = {kAbsent, kAbsent};
  bool by_ranges_ = false;
  bool whole_[2] = {false, false};
  size_t count_ = 1;
  std::vector<std::string> cut_texts_;  // what cuts_ view: never resized once they are made
  std::vector<OrderedValue> cuts_;
  std::vector<int64_t> cut_numbers_;  // the cuts' numbers, when all are small
};

// The plan of a join of `left` and `right` (the same relation when
// `itself`) whose result's first column is `first_column` (null for a
// result without columns). As many partitions as make `partition_bytes`
// each of the sides that are cut, 1 to kMostPartitions. By ranges when both
// sides hold the first column, or one does and the other is no larger than
// `block_bytes` (it then joins every partition whole); the cuts put equal
// shares of bytes in each range, each sampled row standing for its share of
// its side's bytes, by its own bytes. By hash otherwise, and when both sides
// are cut and a side with rows has no sample, or the samples put the rows
// of one first value (or of equivalent ones) above `block_bytes` on both
// sides, which ranges would join every left block with every right block.
JoinPlan plan_join(const PlanSide& left, const PlanSide& right, bool itself, const Attributum* first_column,
                   uint64_t partition_bytes, uint64_t block_bytes, const ReadSample& read_sample);

}  // namespace natjoin

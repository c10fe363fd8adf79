// The joins of a run too large for memory: the relations that spill_input
// set aside -> the result's rows, in order -> the output text
// (write_spilled_result). Each join partitions
// both relations into a temporary file, joins and orders each partition
// with the engine in memory (find_matching_pairs, order_rows), cutting a
// partition too large for the budget into blocks of rows, and writes the
// kept rows as a sorted run; merging the runs keeps, of equivalent rows, the
// first that the join generates, as order_rows does, so that the output is
// the bytes that the stages in memory write. Partitions are ranges of the
// result's first column when a relation to cut holds it (both, or one when
// the other fits in a block and joins every partition whole): their results
// then follow one another in order, a partition of one block goes out
// without a run, and only a partition's own blocks are merged. Otherwise
// they are by a hash of the key, and all runs are merged. An inner join's
// rows become the relation of the next join.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "progress.h"
#include "spill_input.h"

namespace natjoin {

// The memory that a run may take, and where its temporary files go.
struct OutOfCoreSettings {
  uint64_t budget;
  std::string folder;
};

// The size of the input's windows for a budget.
size_t input_window(uint64_t budget);

// Writes to `sink` the output text after the echo: the result's schema line
// and its rows. Joins the relations of `input` as evaluate joins them:
// nested to the right, one table joined with itself; lets go of a
// relation's file once the last join that reads it has partitioned it.
// Throws Error naming the folder when a temporary file fails. A join has
// no limit of pairs: blocks whose pairs do not fit are halved.
void write_spilled_result(SpilledInput& input, const OutOfCoreSettings& settings, Progress& progress,
                          const std::function<void(std::string_view)>& sink);

}  // namespace natjoin

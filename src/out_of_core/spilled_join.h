// The joins of a run too large for memory: the relations that spill_input
// set aside -> the result's schema line and rows, in order -> the output
// text (write_spilled_result). Each join, nested to the right as evaluate
// nests them (join_nesting.h), is planned (join_plan.h), cuts its relations
// into partitions (partitions.h), and joins each partition on its own with
// the engine in memory, block by block (block.h): straight out when the
// partitions are ranges and a partition's blocks' pairs fit, or else into
// sorted runs (run_file.h), which are merged keeping the first of
// equivalent rows (merger.h), so that the output is the bytes that the
// stages in memory write. An inner join's rows become the relation of the
// next join, which partitions them again, so they need not come in order:
// its partitions by hash are joined each on its own, as ranges are, without
// the merge of all. The rows each join drops as equivalent to rows of other
// text are warned about as in memory (dropped_rows.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "out_of_core/spill_input.h"
#include "progress.h"

namespace natjoin {

// The memory that a run may take, and where its temporary files go.
struct OutOfCoreSettings {
  uint64_t budget;
  std::string folder;
};

// The size of the input's windows for a budget.
size_t input_window(uint64_t budget);

// Writes to `sink` the output text after the echo: the result's schema line
// and its rows. Joins the relations of `input` as evaluate joins them, one
// table joined with itself; lets go of a relation's file once the last join
// that reads it has partitioned it. A join has no limit of pairs: a block
// whose pairs do not fit a quarter of the budget (nor the engine's retry
// threshold, pairs_before_retry) is halved until they do. Throws Error
// naming the folder when a temporary file fails; std::logic_error (an
// internal error) when a temporary file ends within a record, or the engine
// renumbers a block's rows.
void write_spilled_result(SpilledInput& input, const OutOfCoreSettings& settings, Progress& progress,
                          const std::function<void(std::string_view)>& sink);

}  // namespace natjoin

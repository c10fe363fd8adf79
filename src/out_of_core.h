// The joins of a run too large for memory: the relations that spill_input
// set aside -> sorted runs of result rows on disk (join_spilled) -> the
// output text, the runs merged (write_spilled_output). Each join partitions
// both relations by their key into a temporary file, joins and orders each
// partition with the engine in memory (find_matching_pairs, order_rows),
// cutting a partition too large for the budget into blocks of rows, and
// writes the kept rows as a sorted run; merging the runs keeps, of
// equivalent rows, the first that the join generates, as order_rows does,
// so that the output is the bytes that the stages in memory write. An inner
// join's merged rows become the relation of the next join.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "progress.h"
#include "spill_input.h"
#include "spill_records.h"

namespace natjoin {

// The memory that a run may take, and where its temporary files go.
struct OutOfCoreSettings {
  uint64_t budget;
  std::string folder;
};

// The size of the input's windows for a budget.
size_t input_window(uint64_t budget);

// The result of the last join: its columns, and its rows as sorted runs,
// records of two tags (the numbers of the rows joined) in one file; few
// enough to merge in one pass.
struct SpilledResult {
  std::vector<const Attributum*> columns;
  std::unique_ptr<SpillFile> file;
  std::vector<RecordReader::Span> runs;
};

// Joins the relations of `input` as evaluate joins them: nested to the
// right, one table joined with itself. Throws Error naming the folder when a
// temporary file fails, and Error when a join has too many pairs to number.
SpilledResult join_spilled(const SpilledInput& input, const OutOfCoreSettings& settings, Progress& progress);

// Hands to `sink` the output text: the echo of the input (unless it went
// out already), the result's schema line and its rows, merged from the runs.
void write_spilled_output(const SpilledInput& input, SpilledResult result, const OutOfCoreSettings& settings,
                          Progress& progress, const std::function<void(std::string_view)>& sink);

}  // namespace natjoin

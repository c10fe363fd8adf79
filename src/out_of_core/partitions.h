// A relation cut into the partitions of a join plan (Partitions, made by
// partition): each partition's records, in row order, in spans of one
// temporary file; and a partition cut into blocks that fit in memory
// (blocks_of).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "out_of_core/join_plan.h"
#include "out_of_core/spill_file.h"
#include "out_of_core/spilled_relation.h"
#include "progress.h"

namespace natjoin {

struct Partitions {
  std::unique_ptr<SpillFile> file;
  std::vector<std::vector<FileSpan>> spans;  // per partition
};

// Cuts `relation`, side `side` of the join that `plan` plans, into the
// plan's partitions, in a new file in `folder`, through a buffer per
// partition: `buffers` bytes in all, kLeastPartitionBuffer to
// kLargestBuffer each (plans make no more partitions than that allows); a record
// larger than its buffer goes straight to the file. Throws Error naming the
// folder when a temporary file fails.
Partitions partition(const SpilledRelation& relation, size_t side, const JoinPlan& plan, uint64_t buffers,
                     const std::string& folder, Progress& progress);

// `spans` cut into blocks of at most `most` bytes (or of one span, when
// that is larger); one empty block for no spans.
std::vector<std::vector<FileSpan>> blocks_of(const std::vector<FileSpan>& spans, uint64_t most);

}  // namespace natjoin

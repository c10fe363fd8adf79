// A relation cut into the partitions of a join plan (Partitions, made by
// partition): each partition's records, in row order, in spans of one
// temporary file; and a partition cut into blocks that fit in memory
// (blocks_of).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "out_of_core/join_plan.h"
#include "out_of_core/spill_file.h"
#include "out_of_core/spilled_relation.h"
#include "progress.h"

namespace natjoin {

// Each span of a partition follows, in the file, the place of the span of
// that partition before it, so that memory holds only each partition's last
// span: a list of all would grow with the input, a span for every few KiB
// under a small budget, past the budget for an input a hundred times it.
class Partitions {
 public:
  Partitions(std::unique_ptr<SpillFile> file, size_t count);

  bool empty(size_t k) const { return last_[k].size == 0; }
  // The spans of partition k, in row order, read back through the file.
  std::vector<FileSpan> spans(size_t k) const;
  // The room before each span for the place of the one before it.
  static constexpr size_t kRoom = sizeof(FileSpan);
  // Appends `records` of partition k but their first kRoom bytes, which
  // take the place of its span before, as its next span; `records` is left
  // empty (handed to the writer thread where it can be).
  void append_after_room(size_t k, std::string& records);
  // Appends `records` of partition k, all of them, as its next span.
  void append(size_t k, std::string_view records);
  SpillFile& file() const { return *file_; }

 private:
  std::unique_ptr<SpillFile> file_;
  std::vector<FileSpan> last_;  // per partition; of size 0 for none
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

// The sizes that a memory budget sets for a run out of core (BudgetShares):
// how large its partitions, blocks and buffers are, how many pairs one join
// in memory may make, and how many runs one merge reads at once.
#pragma once

#include <algorithm>
#include <cstdint>

#include "join.h"
#include "out_of_core/merger.h"
#include "out_of_core/spill_file.h"

namespace natjoin {

// A block of rows in memory is at most this large: the rows of a run are
// written in row order, which reads the block in no order, slowly once it
// outgrows the processor's caches.
constexpr uint64_t kLargestBlock = 8 << 20;
// A block's rows are records of at least one tag each, so a block has fewer
// than the engine numbers in 32 bits (Relation::rows_of, MatchingPairs).
static_assert(kLargestBlock / sizeof(uint64_t) <= UINT32_MAX);
// Buffers of partitions and runs: larger ones save few system calls and
// cost the caches more.
constexpr uint64_t kLargestBuffer = 256 << 10;
// A partition's buffer while a relation is cut is at least this large, so
// that a write to its file is not a system call per record or two.
constexpr uint64_t kLeastPartitionBuffer = 1 << 10;

struct BudgetShares {
  // How large a partition (the records of the relations that are cut) is
  // meant to be: half a block, so that a range cut by a sample fits one.
  uint64_t partition;
  // How large a block of one relation may be.
  uint64_t block;
  // The buffers of all the partitions of a relation while it is cut.
  uint64_t partition_buffers;
  // The most pairs of one join in memory: a quarter of the budget.
  uint64_t most_pairs;
  // The most bytes that the run of a block pair keeps in memory while it
  // waits and is written (RunsBehind) beside the join of the next pair: a
  // quarter of the budget, three quarters with the blocks (two of an
  // eighth) and the pairs of the join under way. A larger run is written
  // before the next pair is joined.
  uint64_t written_behind;
  // The runs that one merge reads at once, and their buffers.
  MergeSizes merge;
  // The bytes of the samples (RecordSample) of all the input tables, which
  // keep theirs for the whole run: a sixty-fourth of the budget; an inner
  // join's result, of which two are kept at once, has as much of its own.
  uint64_t samples;

  // How large a partition of a join whose sides are `bytes` in all is
  // meant to be: as `partition`, or larger where that would make more
  // partitions than their buffers, of kLeastPartitionBuffer each, fit in
  // `partition_buffers` (a partition then holds more than a block, whose
  // blocks each join every block of the other side).
  uint64_t partition_for(uint64_t bytes) const {
    const uint64_t most = std::max<uint64_t>(partition_buffers / kLeastPartitionBuffer, 1);
    return std::max(partition, (bytes + most - 1) / most);
  }

  // The places of the sample of each of `tables` input tables.
  size_t table_sample(size_t tables) const {
    return static_cast<size_t>(samples / sizeof(FileSpan) / std::max<size_t>(tables, 1));
  }
  size_t result_sample() const { return static_cast<size_t>(samples / sizeof(FileSpan)); }

  explicit BudgetShares(uint64_t budget)
      : partition(std::clamp<uint64_t>(budget / 16, 64, kLargestBlock / 2)),
        block(std::clamp<uint64_t>(budget / 8, 64, kLargestBlock)),
        partition_buffers(budget / 4),
        most_pairs(std::max<uint64_t>(budget / 4 / kBytesPerPair, 4)),
        written_behind(budget / 4),
        merge{static_cast<size_t>(std::clamp<uint64_t>(budget / 4 / (16 << 10), 8, 4096)), budget / 4, kLargestBuffer},
        samples(budget / 64) {}
};

}  // namespace natjoin

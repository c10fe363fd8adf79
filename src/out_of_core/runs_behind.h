// Runs written behind the join (RunsBehind): the records of a block pair's
// pairs are formatted and written on a thread of its own while the calling
// thread loads and joins the next block pair, which runs the engine on the
// other cores. One run at most waits or is written at a time, so that the
// memory of two block pairs is in use at most: the one written and the one
// joined.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bulk_allocator.h"
#include "join.h"
#include "out_of_core/pair_records.h"
#include "out_of_core/run_file.h"

namespace natjoin {

// A run to write: the pairs, in row order, the tags of their rows, and
// what keeps the text of their relations (the blocks) in memory.
struct RunOfPairs {
  MatchingPairs pairs;
  BulkVector<uint32_t> order;
  std::vector<uint64_t> left_tags, right_tags;
  std::shared_ptr<const void> texts;
};

// About the bytes that a run of `pairs` in `order` keeps in memory while it
// waits and is written: the pairs' rows and their order, and the relations'
// text, cells and tags.
inline uint64_t bytes_in_flight(const MatchingPairs& pairs, const BulkVector<uint32_t>& order) {
  uint64_t bytes = sizeof(uint32_t) * (uint64_t{pairs.left_rows.size()} + pairs.right_rows.size() + order.size());
  for (const Relation* relation : {pairs.left.get(), pairs.right.get()})
    bytes += relation->text.size() + uint64_t{relation->row_count} * (relation->width() * 5 + sizeof(uint64_t));
  return bytes;
}

class RunsBehind {
 public:
  // Writes into `runs`, which outlives it: behind, on a thread of its own,
  // when `behind` and the thread can be started; else at once.
  RunsBehind(RunWriter& runs, bool behind);
  RunsBehind(const RunsBehind&) = delete;
  RunsBehind& operator=(const RunsBehind&) = delete;
  // Stops the thread; a run not yet written is not.
  ~RunsBehind();

  // Writes `run`, of records of weight 1, behind: waits until the run
  // before it is written. Rethrows the failure of an earlier run.
  void write(RunOfPairs run);
  // Writes the records of `pairs` at once, of the weights that `weight`
  // gives, once every run handed is written.
  void write_now(const MatchingPairs& pairs, const BulkVector<uint32_t>& order, const std::vector<uint64_t>& left_tags,
                 const std::vector<uint64_t>& right_tags, const PairWeight& weight);
  // Waits until every run handed is written; rethrows the failure of one.
  void finish();

 private:
  void write_behind();

  RunWriter& runs_;
  std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  std::optional<RunOfPairs> waiting_;
  bool writing_ = false, stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last: started once the rest is made
};

}  // namespace natjoin

// The merge of sorted runs of result rows (records of two tags, run_file.h):
// a k-way iterator over runs (RunMerger), which gives every row of every
// run in row order; a layer over it that keeps, of equivalent rows, the
// first that the join generated (FirstOfEquivalent), as order_rows keeps
// within a run; and the merge of more runs than may be read at once, in
// passes (merge_in_passes).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "out_of_core/ordered_value.h"
#include "out_of_core/run_file.h"
#include "progress.h"

namespace natjoin {

// The leading values of a row that are small numbers (OrderedValue), their
// numbers side by side: most comparisons of a merge end within them, without
// reaching the row's values.
struct NumberPrefix {
  static constexpr size_t kMost = 4;
  int64_t numbers[kMost] = {};
  size_t count = 0;  // how many leading values are small, at most kMost
};

// A row of a run with its values' order read once: a merge compares a row
// with others again and again, and rows of the same first value often.
struct OrderedRow {
  Record record;
  std::vector<OrderedValue> values;  // record.values, their order read
  NumberPrefix prefix;

  void read_order() {
    const size_t width = record.values.size();
    values.resize(width);
    for (size_t c = 0; c < width; ++c) values[c] = OrderedValue(record.values[c]);
    read_prefix();
  }
  // The prefix of numbers, from values.
  void read_prefix() {
    const size_t width = record.values.size();
    prefix.count = 0;
    while (prefix.count < std::min(width, NumberPrefix::kMost) && values[prefix.count].small) {
      prefix.numbers[prefix.count] = values[prefix.count].number;
      ++prefix.count;
    }
  }
};

// Three-way comparison of two rows of the same width, as the order stage
// compares them: column by column, each as compare_values compares values.
int compare_rows(const OrderedRow& a, const OrderedRow& b);

// Every row of sorted runs, in row order; rows that compare equal, in the
// order of their tags (the rows they join), which is the order in which the
// join generated them. One run is read through without comparisons.
class RunMerger {
 public:
  // The runs `runs` of `file` (rows of `width` values), each read through
  // its own buffer of `buffer` bytes; `file` outlives the merger.
  RunMerger(const SpillFile& file, const std::vector<FileSpan>& runs, size_t width, size_t buffer);
  RunMerger(const RunMerger&) = delete;
  RunMerger& operator=(const RunMerger&) = delete;

  // The next row, or null after the last; it lasts until the next call.
  const OrderedRow* next();
  // Whether the rows come from one run, read through without the tree.
  bool one_run() const { return readers_.size() == 1; }
  // The bytes of the rows given so far.
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  // What the tree compares of a run's head, side by side with the other
  // runs' so that a comparison that ends within the numbers reads no more.
  struct HeadKey {
    NumberPrefix prefix;
    uint64_t tags[2] = {0, 0};
    bool done = false;  // the run has no rows left: after every row
  };
  // Whether the head of run `a` comes before that of run `b`.
  bool before(size_t a, size_t b) const;
  bool advance(size_t run);
  // Plays the new head of run `run`, the last winner, from its leaf up to
  // the root: one comparison a level.
  void replay(size_t run);

  RecordShape shape_;
  std::vector<RunReader> readers_;
  std::vector<OrderedRow> heads_;
  std::vector<HeadKey> keys_;
  // A tree of losers over the runs: the leaf of run r is node r + runs,
  // node j > 0 below runs holds the run that lost the match there, and
  // node 0 the winner, whose row is given next; it stays there until the
  // next call advances it and plays it up again.
  std::vector<size_t> tree_;
  bool given_ = false;  // whether the winner's row was given
  uint64_t bytes_read_ = 0;
};

// The rows of a RunMerger less those equivalent to the row before them
// (equal as compare_rows compares): the first of equivalent rows, of the
// least tags, is the first that the join generates. Hands each row dropped
// to on_dropped(kept, dropped), when given.
using OnDropped = std::function<void(const Record& kept, const Record& dropped)>;
class FirstOfEquivalent {
 public:
  explicit FirstOfEquivalent(RunMerger& rows, OnDropped on_dropped = nullptr)
      : rows_(rows), on_dropped_(std::move(on_dropped)) {}
  // The next row kept, or null after the last; it lasts until the next call.
  const Record* next();

 private:
  RunMerger& rows_;
  OnDropped on_dropped_;
  // Keeps a copy of `row`, whose views the merger moves on from.
  void keep(const OrderedRow& row);
  bool equivalent_to_kept(const OrderedRow& row);

  std::string kept_text_;      // the last row kept, copied: the merger's views move on
  OrderedRow kept_;            // views into kept_text_
  bool kept_ordered_ = false;  // whether kept_.values are read (not only its prefix)
  bool any_kept_ = false;
};

// The sizes that a merge works within.
struct MergeSizes {
  size_t fan_in;         // the most runs read at once
  uint64_t buffers;      // the bytes of all the runs' buffers of one merge
  uint64_t most_buffer;  // the bytes of one run's buffer, at most
};

// How many passes merge `runs` runs, `fan_in` at most at once: one for
// every group of fan_in until no more than fan_in are left, and the last.
size_t merge_passes(size_t runs, size_t fan_in);

// Merges the rows of `runs` (of `width` values) into emit(record), keeping
// the first of equivalent rows, each row dropped handed to `dropped` (when
// given) in whichever pass drops it; more than sizes.fan_in runs are merged
// first in passes, into new files in `folder`. Shows how far it is as one
// percentage over all its passes. Throws Error naming the folder when a
// temporary file fails.
void merge_in_passes(RunWriter::Runs runs, size_t width, const MergeSizes& sizes, const std::string& folder,
                     Progress& progress, const std::function<void(const Record&)>& emit,
                     const OnDropped& dropped = nullptr);

}  // namespace natjoin

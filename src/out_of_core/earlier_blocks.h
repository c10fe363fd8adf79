// The rows that a block sets aside as equivalent to an earlier row of it
// (spilled_join.cpp), when the block is not the first of its partition on
// its side: the first row of a key may then lie in an earlier block, and
// the rows set aside count as of other text than that row, not the block's
// first one. The earlier blocks are read again, one at a time, for the keys
// that need it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "bulk_allocator.h"
#include "out_of_core/block.h"
#include "out_of_core/dropped_rows.h"
#include "relation.h"

namespace natjoin {

// A row set aside, and the row of its block that it repeats (kept).
using LeftOut = std::pair<uint32_t, uint32_t>;

class EarlierBlocks {
 public:
  // The blocks of one side of a partition, block i loaded by load(i);
  // what is found for a block is kept for the next time it is joined
  // (with another block of the other side) while it takes no more than
  // `most_kept` bytes in all, and for the block found last.
  using Load = std::function<std::shared_ptr<const Block>(size_t)>;
  EarlierBlocks(Load load, uint64_t most_kept) : load_(std::move(load)), most_kept_(most_kept) {}

  // Block `index` of the partition (its relation `rows`, joined with a
  // relation of `other` columns) keeps `kept` and sets aside `left_out`, as
  // rows_without_equivalents finds them. Of each key whose first row in
  // the blocks before it has a text that a later row of the block holds,
  // where the block's first row holds another, keeps the first row of that
  // text instead: the rows of its text then weigh on it, and the others,
  // the block's first row among them, are of other text than the first of
  // all. `kept` stays in row order. Returns those first rows, by the row
  // kept, for DroppedRows::add_left_out.
  std::vector<EarlierFirst> keep_rows_of_first_text(size_t index, const Relation& rows,
                                                    const std::vector<const Attributum*>& other,
                                                    BulkVector<uint32_t>& kept, std::vector<LeftOut>& left_out);

 private:
  // A key of a block whose first row lies in an earlier block: the block's
  // first row of it, and that earlier row (`kept`: the row the block keeps).
  struct Found {
    uint32_t first;
    EarlierFirst earlier;
  };
  // Those of block `index`, by first row, found by reading the blocks
  // before it.
  std::vector<Found> find(size_t index, const Relation& rows, const std::vector<const Attributum*>& other,
                          const std::vector<LeftOut>& left_out);

  Load load_;
  uint64_t most_kept_;
  uint64_t kept_bytes_ = 0;
  std::map<size_t, std::vector<Found>> found_;  // per block
  // The block last found, kept whatever its size: a block of the left
  // side joins each block of the right in turn.
  size_t last_index_ = SIZE_MAX;
  std::vector<Found> last_;
};

}  // namespace natjoin

// Writing the records of a block's pairs: a batch of pairs measured (which
// asks for their values), then stored in the room taken for it.
#include "out_of_core/pair_records.h"

#include <cstring>

#include "mechanisms.h"
#include "write.h"

namespace natjoin {

namespace {

// How far ahead of the pair being measured its row numbers and cells are
// asked for: the rows twice as far, since the cells' addresses need them.
constexpr size_t kAhead = 16;
// The pairs measured and then stored at once: few enough that their cells
// and values stay in the first caches between the two passes.
constexpr size_t kBatch = 256;

class PairRecords {
 public:
  PairRecords(const MatchingPairs& pairs, const BulkVector<uint32_t>& order, const std::vector<uint64_t>& left_tags,
              const std::vector<uint64_t>& right_tags, const PairWeight& weight)
      : pairs_(pairs), order_(order), left_tags_(left_tags), right_tags_(right_tags), weight_(weight) {}

  // The most bytes that the records of order_[begin, end) take, a short
  // copy's slack after the last included; asks for their tags and values,
  // and for the rows and cells of the pairs after them.
  size_t measure(size_t begin, size_t end) const {
    const size_t n = order_.size();
    size_t bytes = kValueReadAhead;
    for (size_t i = begin; i < end; ++i) {
      if (i + 2 * kAhead < n) pairs_.prefetch_rows(order_[i + 2 * kAhead]);
      if (i + kAhead < n) pairs_.prefetch_cells(order_[i + kAhead]);
      const uint32_t pair = order_[i];
      prefetch(&left_tags_[pairs_.left_rows[pair]]);
      prefetch(&right_tags_[pairs_.right_rows[pair]]);
      bytes += 3 * sizeof(uint64_t) + pairs_.sources.size();
      pairs_.for_each_cell(pair, [&](Cell cell, const Relation& relation) {
        const char* value = relation.text.data() + cell.offset;
        prefetch(value);
        bytes += cell.length != Cell::kLongValue ? cell.length : relation.value(cell).size();
      });
    }
    return bytes;
  }

  // Stores the records of order_[begin, end) at `to`, which has room for
  // what measure() gave; returns their end.
  char* put(size_t begin, size_t end, char* to) const {
    for (size_t i = begin; i < end; ++i) {
      const uint32_t pair = order_[i];
      uint64_t tags[3] = {left_tags_[pairs_.left_rows[pair]], right_tags_[pairs_.right_rows[pair]], 1};
      if (weight_) tags[2] = weight_(tags[0], tags[1]);
      if (tags[2] == 1) {
        std::memcpy(to, tags, 2 * sizeof(uint64_t));
        to += 2 * sizeof(uint64_t);
      } else {
        tags[1] |= kWeighted;
        std::memcpy(to, tags, sizeof tags);
        to += sizeof tags;
      }
      pairs_.for_each_value(pair, [&](std::string_view value) {
        // A short value goes as one word: the block's text has that many
        // bytes after its last value, and the room as many after its last.
        if (value.size() <= kValueReadAhead) {
          std::memcpy(to, value.data(), kValueReadAhead);
        } else {
          std::memcpy(to, value.data(), value.size());
        }
        to += value.size();
        *to++ = kValueSeparator;
      });
    }
    return to;
  }

 private:
  const MatchingPairs& pairs_;
  const BulkVector<uint32_t>& order_;
  const std::vector<uint64_t>&left_tags_, &right_tags_;
  const PairWeight& weight_;
};

}  // namespace

void write_pair_records(const MatchingPairs& pairs, const BulkVector<uint32_t>& order,
                        const std::vector<uint64_t>& left_tags, const std::vector<uint64_t>& right_tags,
                        const PairWeight& weight, RunWriter& runs) {
  const PairRecords records(pairs, order, left_tags, right_tags, weight);
  runs.begin_run();
  for (size_t begin = 0; begin < order.size(); begin += kBatch) {
    const size_t end = std::min(order.size(), begin + kBatch);
    char* const room = runs.room(records.measure(begin, end));
    runs.advance(records.put(begin, end, room));
    runs.flush_if_full();
  }
  runs.end_run();
}

}  // namespace natjoin

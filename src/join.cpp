// The hash join that finds the matching pairs of two relations, and the
// merge of their columns.
#include "join.h"

#include <algorithm>
#include <limits>

#include "hashing.h"

namespace natjoin {

namespace {

// No row: marks an empty slot and the end of a chain. Row and pair numbers
// stay below it.
constexpr uint32_t kNoRow = std::numeric_limits<uint32_t>::max();

[[noreturn]] void too_many_pairs() { throw Error("the join has more than 4294967294 matching pairs of rows"); }

void add_pair(MatchingPairs& pairs, size_t l, size_t r) {
  if (pairs.left_rows.size() >= kNoRow) too_many_pairs();
  pairs.left_rows.push_back(static_cast<uint32_t>(l));
  pairs.right_rows.push_back(static_cast<uint32_t>(r));
}

// Which pairs give rows that an earlier pair gives already, and are left
// out: sorted insertion would drop them, as it keeps the first of equivalent
// rows.
struct RepeatedRows {
  // The right relation adds no column: all pairs of a left row give one row;
  // only the first counts.
  bool keep_first_pair_of_each_left_row = false;
  // The left relation adds no column: all left rows of a key give the same
  // rows; only the first left row counts.
  bool keep_first_left_row_of_each_key = false;
};

// Collects every pair of rows that agree, as text, on the shared columns:
// left rows in order, and for each the right rows in order; less the
// `repeated` ones.
void collect_pairs(MatchingPairs& pairs, const std::vector<ColumnSource>& left_shared,
                   const std::vector<ColumnSource>& right_shared, RepeatedRows repeated) {
  const Relation& left = *pairs.left;
  const Relation& right = *pairs.right;
  if (left_shared.empty()) {
    // Every pair matches (all left rows share the empty key): refuse at once
    // a product that cannot be numbered.
    const size_t left_rows =
        repeated.keep_first_left_row_of_each_key ? std::min<size_t>(left.row_count, 1) : left.row_count;
    const size_t right_rows =
        repeated.keep_first_pair_of_each_left_row ? std::min<size_t>(right.row_count, 1) : right.row_count;
    if (right_rows > 0 && left_rows >= kNoRow / right_rows) too_many_pairs();
    pairs.left_rows.reserve(left_rows * right_rows);
    pairs.right_rows.reserve(left_rows * right_rows);
    for (size_t l = 0; l < left_rows; ++l)
      for (size_t r = 0; r < right_rows; ++r) add_pair(pairs, l, r);
    return;
  }
  auto key_hash = [](const Relation& relation, size_t row, const std::vector<ColumnSource>& shared) {
    uint64_t h = 0;
    for (const ColumnSource& s : shared) h = mix_bits(h + hash_bytes(relation.cell(row, s.position)));
    return h;
  };
  auto same_key = [&](size_t l, size_t r) {
    for (size_t k = 0; k < left_shared.size(); ++k)
      if (left.cell(l, left_shared[k].position) != right.cell(r, right_shared[k].position)) return false;
    return true;
  };
  auto same_right_key = [&](size_t a, size_t b) {
    for (const ColumnSource& s : right_shared)
      if (right.cell(a, s.position) != right.cell(b, s.position)) return false;
    return true;
  };

  // Open addressing: each slot holds one key's hash and the first right row
  // of that key; next_row chains the key's further rows in right order.
  struct Slot {
    uint32_t hash_tag;  // the high half of the key's hash
    uint32_t first;
  };
  const size_t capacity = hash_capacity(right.row_count);
  BulkVector<Slot> slots(capacity, Slot{0, kNoRow});
  BulkVector<uint32_t> next_row(right.row_count, kNoRow);
  const size_t mask = capacity - 1;
  for (size_t r = right.row_count; r-- > 0;) {
    uint64_t h = key_hash(right, r, right_shared);
    const uint32_t tag = static_cast<uint32_t>(h >> 32);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (slot.first == kNoRow) {
        slot = Slot{tag, static_cast<uint32_t>(r)};
        break;
      }
      if (slot.hash_tag == tag && same_right_key(slot.first, r)) {
        next_row[r] = slot.first;
        slot.first = static_cast<uint32_t>(r);
        break;
      }
    }
  }
  // Most joins match each left row about once: start with that much room.
  pairs.left_rows.reserve(left.row_count);
  pairs.right_rows.reserve(left.row_count);
  BulkVector<uint8_t> key_seen(repeated.keep_first_left_row_of_each_key ? capacity : 0, 0);
  for (size_t l = 0; l < left.row_count; ++l) {
    uint64_t h = key_hash(left, l, left_shared);
    const uint32_t tag = static_cast<uint32_t>(h >> 32);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.first == kNoRow) break;
      if (slot.hash_tag == tag && same_key(l, slot.first)) {
        if (repeated.keep_first_left_row_of_each_key) {
          if (key_seen[i]) break;
          key_seen[i] = 1;
        }
        if (repeated.keep_first_pair_of_each_left_row) {
          add_pair(pairs, l, slot.first);
        } else {
          for (uint32_t r = slot.first; r != kNoRow; r = next_row[r]) add_pair(pairs, l, r);
        }
        break;
      }
    }
  }
}

// The positions of a relation's columns in name order.
std::vector<size_t> positions_in_name_order(const Relation& relation) {
  std::vector<size_t> order(relation.width());
  for (size_t c = 0; c < order.size(); ++c) order[c] = c;
  if (!relation.columns_sorted)
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return *relation.columns[a] < *relation.columns[b]; });
  return order;
}

// The columns of a join result and where their values come from: the union
// of the two relations' columns by name, in name order, a name that both
// hold taken from the left one. Merges the two lists, skipping runs of right
// columns by binary search, so that a join with a wide right relation costs
// few comparisons.
void merge_columns(MatchingPairs& pairs, std::vector<ColumnSource>& left_shared,
                   std::vector<ColumnSource>& right_shared) {
  const Relation& left = *pairs.left;
  const Relation& right = *pairs.right;
  const std::vector<size_t> left_order = positions_in_name_order(left), right_order = positions_in_name_order(right);
  const size_t most = left.width() + right.width();
  pairs.columns.reserve(most);
  pairs.sources.reserve(most);
  pairs.rank_sources.reserve(most);
  auto take = [&](const Relation& relation, bool from_left, size_t position) {
    pairs.columns.push_back(relation.columns[position]);
    pairs.sources.push_back({from_left, position});
    pairs.rank_sources.push_back(pairs.sources.back());
  };
  size_t j = 0;
  for (size_t position : left_order) {
    const Attributum& column = *left.columns[position];
    size_t stop = static_cast<size_t>(
        std::lower_bound(right_order.begin() + static_cast<std::ptrdiff_t>(j), right_order.end(), column,
                         [&](size_t r, const Attributum& name) { return *right.columns[r] < name; }) -
        right_order.begin());
    for (; j < stop; ++j) take(right, false, right_order[j]);
    take(left, true, position);
    if (j < right_order.size() && *right.columns[right_order[j]] == column) {
      left_shared.push_back({true, position});
      right_shared.push_back({false, right_order[j]});
      // Matching pairs agree on this column: rank it on the smaller relation.
      if (right.row_count < left.row_count) pairs.rank_sources.back() = right_shared.back();
      ++j;
    }
  }
  for (; j < right_order.size(); ++j) take(right, false, right_order[j]);
}

}  // namespace

MatchingPairs find_matching_pairs(std::shared_ptr<const Relation> left, std::shared_ptr<const Relation> right) {
  MatchingPairs pairs;
  pairs.left = std::move(left);
  pairs.right = std::move(right);
  std::vector<ColumnSource> left_shared, right_shared;
  merge_columns(pairs, left_shared, right_shared);
  // When one relation adds no column of its own, many pairs give the very
  // same row (a table of many repeated rows joined with itself would give
  // their square), and only the first of them counts.
  RepeatedRows repeated;
  repeated.keep_first_pair_of_each_left_row = right_shared.size() == pairs.right->width();
  repeated.keep_first_left_row_of_each_key = left_shared.size() == pairs.left->width();
  collect_pairs(pairs, left_shared, right_shared, repeated);
  return pairs;
}

}  // namespace natjoin

// The join stage: two relations -> the columns of their natural join and the
// pairs of rows that match, in generation order: left rows in order, and for
// each the right rows in order, as a loop over both would meet them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "bulk_allocator.h"
#include "mechanisms.h"
#include "relation.h"

namespace natjoin {

// Where a result column takes its value from: a column of the left or of the
// right relation.
struct ColumnSource {
  bool from_left;
  size_t position;
};

// The matching pairs of two relations and the columns they make. Shares
// ownership of both relations; lists the columns, which the parsed input
// owns.
// A row that the join left out as equivalent to an earlier row of its
// relation, although their text differs, so that the result rows it would
// give are dropped: the two values of the first column where they differ,
// views into the input text.
struct LeftOutRowValues {
  std::string_view kept, dropped;
  const Attributum* column;
};
constexpr size_t kFirstLeftOutRows = 3;

struct MatchingPairs {
  std::shared_ptr<const Relation> left, right;
  // The first rows left out as equivalent to others (at most
  // kFirstLeftOutRows, in row order).
  std::vector<LeftOutRowValues> left_out;
  // After a join made again without the rows equivalent to earlier ones of
  // their relation: per row of `left` (0) and of `right` (1), how many rows
  // of its relation before it stands for, itself included, and how many of
  // those have its very text. Empty for a side that left none out.
  struct StoodFor {
    std::vector<uint32_t> rows, same_text;
  };
  StoodFor stood_for[2];
  std::vector<const Attributum*> columns;  // of the result, in name order
  std::vector<ColumnSource> sources;       // per result column
  // Per result column, the column to rank it by: its source, or for a column
  // that both relations hold (and that matching pairs agree on, as text) the
  // one of the relation with fewer rows.
  std::vector<ColumnSource> rank_sources;
  // Pair p combines left row left_rows[p] with right row right_rows[p].
  BulkVector<uint32_t> left_rows, right_rows;

  size_t size() const { return left_rows.size(); }
  // The row of the relation that `source` names that `pair` combines.
  uint32_t row_of(uint32_t pair, const ColumnSource& source) const {
    return source.from_left ? left_rows[pair] : right_rows[pair];
  }
  // Calls visit(cell, relation) for each result column of `pair`, in column
  // order.
  template <typename Visit>
  void for_each_cell(uint32_t pair, Visit&& visit) const {
    const size_t l = left_rows[pair], r = right_rows[pair];
    for (const ColumnSource& s : sources)
      visit(s.from_left ? left->cell_at(l, s.position) : right->cell_at(r, s.position), s.from_left ? *left : *right);
  }
  // Calls visit(value) for each result column of `pair`, in column order.
  template <typename Visit>
  void for_each_value(uint32_t pair, Visit&& visit) const {
    for_each_cell(pair, [&](Cell cell, const Relation& relation) { visit(relation.value(cell)); });
  }
  // Ask the processor to start loading the row numbers of `pair`, the cells
  // of `pair` (which reads the row numbers), and the bytes of its values
  // (which reads the cells).
  void prefetch_rows(uint32_t pair) const {
    prefetch(left_rows.data() + pair);
    prefetch(right_rows.data() + pair);
  }
  void prefetch_cells(uint32_t pair) const {
    prefetch(left->row_cells(left_rows[pair]));
    prefetch(right->row_cells(right_rows[pair]));
  }
  void prefetch_values(uint32_t pair) const {
    for_each_cell(pair, [](Cell cell, const Relation& relation) { prefetch(relation.text.data() + cell.offset); });
  }
};

// The natural join of two relations as matching pairs: the union of their
// columns by name, in name order (a name that both hold taken from the
// left), and every pair of rows that agree, as text, on the shared columns,
// in generation order; less the pairs that only repeat the row of an earlier
// pair because one relation adds no column of its own. Throws
// PairsOverBudget, before it takes memory for them, when there are more than
// `most_pairs` even without the rows equivalent to earlier ones, or more
// than can be numbered in 32 bits or held in the machine's memory, whatever
// `most_pairs`. With `most_pairs` at most pairs_before_retry the pairs
// always number the rows of `left` and `right` themselves.
MatchingPairs find_matching_pairs(std::shared_ptr<const Relation> left, std::shared_ptr<const Relation> right,
                                  uint64_t most_pairs = UINT64_MAX);

// The rows of `relation`, in row order, less each that is equivalent to an
// earlier one: the same text in the columns that `other` holds too (by
// name), equivalent values (compare_values) in the others. Such a row pairs
// only into result rows equivalent to those that the earlier row gives
// first, which the order drops: a join in pieces sets them aside, as
// find_matching_pairs does when their pairs are far more than the rows.
// Calls on_repeat(first, row), when given, for each row left out and the
// earlier row it repeats.
BulkVector<uint32_t> rows_without_equivalents(
    const Relation& relation, const std::vector<const Attributum*>& other,
    const std::function<void(uint32_t first, uint32_t row)>& on_repeat = nullptr);

// The columns of the join of relations of these columns, as
// find_matching_pairs gives them: the union by name, in name order, a name
// that both hold taken from the left.
std::vector<const Attributum*> result_columns(const std::vector<const Attributum*>& left,
                                              const std::vector<const Attributum*>& right);
// Where each of those columns takes its value from.
std::vector<ColumnSource> result_sources(const std::vector<const Attributum*>& left,
                                         const std::vector<const Attributum*>& right);

// The most pairs that find_matching_pairs makes of relations of
// `left_rows` and `right_rows` rows before it makes them again without the
// rows equivalent to earlier ones of their relation.
inline uint64_t pairs_before_retry(size_t left_rows, size_t right_rows) {
  return std::max<uint64_t>(8 * (uint64_t{left_rows} + right_rows), uint64_t{1} << 20);
}

// The pairs of a join would take more memory than the run may use, or are
// too many to number or hold: the caller makes them in smaller pieces, or
// out of core.
struct PairsOverBudget {};

// About the memory that each matching pair takes from here to the output:
// its two row numbers, and the ranks, orders and places of the later stages.
constexpr uint64_t kBytesPerPair = 32;

}  // namespace natjoin

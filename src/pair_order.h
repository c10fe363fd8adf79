// The matching pairs of a natural join, and the order in which the rows they
// make would stand after inserting each of them, in generation order, with
// sorted insertion.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "relation.h"

namespace natjoin {

// Where a result column takes its value from: a column of the left or of the
// right relation.
struct Source {
  bool from_left;
  size_t position;
};

// The matching pairs of rows of two relations, in generation order (left
// rows in order, and for each the right rows in order), and the source of
// each result column. Shares ownership of both relations.
struct Pairs {
  std::shared_ptr<const Relation> left, right;
  std::vector<Source> sources;
  // Per result column, the column to rank it by: its source, or for a column
  // that both relations hold (and that matching pairs agree on, as text) the
  // one of the relation with fewer rows.
  std::vector<Source> rank_sources;
  BulkVector<uint32_t> left_rows, right_rows;

  size_t size() const { return left_rows.size(); }
  // The row of the relation that `source` names that `pair` combines.
  uint32_t row_of(uint32_t pair, const Source& source) const {
    return source.from_left ? left_rows[pair] : right_rows[pair];
  }
  std::string_view value(uint32_t pair, size_t column) const {
    const Source& s = sources[column];
    return (s.from_left ? *left : *right).cell(row_of(pair, s), s.position);
  }
  // Calls visit(cell, relation) for each result column of `pair`, in column
  // order.
  template <typename Visit>
  void for_each_cell(uint32_t pair, Visit&& visit) const {
    const Cell* l = left->cells.data() + size_t{left_rows[pair]} * left->width();
    const Cell* r = right->cells.data() + size_t{right_rows[pair]} * right->width();
    for (const Source& s : sources) visit(s.from_left ? l[s.position] : r[s.position], s.from_left ? *left : *right);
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
    __builtin_prefetch(left_rows.data() + pair);
    __builtin_prefetch(right_rows.data() + pair);
  }
  void prefetch_cells(uint32_t pair) const {
    __builtin_prefetch(left->cells.data() + size_t{left_rows[pair]} * left->width());
    __builtin_prefetch(right->cells.data() + size_t{right_rows[pair]} * right->width());
  }
  void prefetch_values(uint32_t pair) const {
    for_each_cell(pair, [](Cell cell, const Relation& relation) {
      __builtin_prefetch(relation.text.data() + (cell >> Relation::kLengthBits));
    });
  }
};

// Returns the pairs whose rows sorted insertion (Tabla::sort_hozzaad) keeps
// when the rows are inserted in generation order, in row order: of each run
// of equivalent rows, the first generated.
BulkVector<uint32_t> ordered_survivors(const Pairs& pairs);

}  // namespace natjoin

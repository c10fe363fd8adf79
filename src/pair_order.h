// The matching pairs of a natural join, and the order in which the rows they
// make would stand after inserting each of them, in generation order, with
// sort_hozzaad.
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
  BulkVector<uint32_t> left_rows, right_rows;

  size_t size() const { return left_rows.size(); }
  // The row of the source relation that gives `pair` its value in `column`.
  uint32_t source_row(uint32_t pair, size_t column) const {
    return sources[column].from_left ? left_rows[pair] : right_rows[pair];
  }
  std::string_view value(uint32_t pair, size_t column) const {
    const Source& s = sources[column];
    return (s.from_left ? *left : *right).cell(source_row(pair, column), s.position);
  }
  // Asks the processor to start loading the values of `pair`.
  void prefetch(uint32_t pair) const {
    const std::string_view* l = left->cells.data() + size_t{left_rows[pair]} * left->width();
    const std::string_view* r = right->cells.data() + size_t{right_rows[pair]} * right->width();
    for (const Source& s : sources) __builtin_prefetch((s.from_left ? l : r) + s.position);
  }
  // Calls visit(value) for each result column of `pair`, in column order.
  template <typename Visit>
  void for_each_value(uint32_t pair, Visit&& visit) const {
    const std::string_view* l = left->cells.data() + size_t{left_rows[pair]} * left->width();
    const std::string_view* r = right->cells.data() + size_t{right_rows[pair]} * right->width();
    for (const Source& s : sources) visit(s.from_left ? l[s.position] : r[s.position]);
  }
};

// Returns the pairs whose rows sort_hozzaad would keep, in the order it
// would keep them, when the rows are inserted in generation order.
BulkVector<uint32_t> ordered_survivors(const Pairs& pairs);

}  // namespace natjoin

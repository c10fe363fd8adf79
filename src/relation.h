// The table type of the join and order stages: a relation, a table of fixed
// width whose values are views into the input text, made from an input table
// (relation_of) or from the result of a join (evaluate.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bulk_allocator.h"
#include "osztalyok.h"
#include "parse.h"

namespace natjoin {

// A value of the input text packed in 64 bits: its offset in the text (the
// high 40 bits) and its length (the low 24 bits). A value of 16 MiB or more
// stores kLongValue as its length, and its true length is kept aside.
using Cell = uint64_t;

// A table of fixed width: every row holds one value per column, each a
// piece of the input text (or empty). Column names are distinct.
struct Relation {
  static constexpr int kLengthBits = 24;
  static constexpr uint64_t kLongValue = (uint64_t{1} << kLengthBits) - 1;

  std::string_view text;  // the input text, which outlives the relation
  // The columns, which the parsed input owns and which outlive the relation; `columns_sorted` when they are in
  // ascending name order.
  std::vector<const Attributum*> columns;
  bool columns_sorted = false;
  BulkVector<Cell> cells;  // row-major, row_count * width()
  size_t row_count = 0;
  std::unordered_map<uint64_t, size_t> long_lengths;  // by offset

  size_t width() const { return columns.size(); }
  std::string_view value(Cell cell) const {
    uint64_t offset = cell >> kLengthBits, length = cell & kLongValue;
    if (length == kLongValue) length = long_lengths.at(offset);
    return std::string_view(text.data() + offset, length);
  }
  std::string_view cell(size_t row, size_t column) const { return value(cells[row * width() + column]); }
  // The cell of `value`, a piece of `text` or empty. Throws Error when the
  // text is too long to address.
  Cell encode(std::string_view value);
};

// The relation of an input table of the input `text`: the first column of
// each name, in schema order; a value missing from a row is empty, values
// beyond the schema are dropped.
Relation relation_of(std::string_view text, const InputTable& table);

}  // namespace natjoin

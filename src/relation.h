// The table type of the join and order stages: a relation, a table of fixed
// width whose values are offsets in the input text, made from an input table
// (relation_of) or from the result of a join (evaluate.cpp).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "bulk_allocator.h"
#include "osztalyok.h"
#include "parse.h"
#include "values.h"

namespace natjoin {

// A value of the input text: the offset of its first byte. Where it ends
// follows from the text (value_length), so a cell needs no length.
using Cell = uint64_t;

// A table of fixed width: every row holds one value per column, each a
// piece of the input text (or empty). Column names are distinct.
//
// Cells take one 32-bit word each when the text is shorter than 4 GiB, two
// otherwise: the cells are most of the engine's memory, and most of the
// bytes that its loops move.
struct Relation {
  std::string_view text;  // the input text, which outlives the relation
  // The columns, which the parsed input owns and which outlive the relation; `columns_sorted` when they are in
  // ascending name order.
  std::vector<const Attributum*> columns;
  bool columns_sorted = false;
  size_t row_count = 0;

  size_t width() const { return columns.size(); }
  // Sizes the cells for `rows` rows of the present width, for `text`
  // (unset: each is written before it is read).
  void resize(std::string_view input_text, size_t rows);
  Cell cell_at(size_t row, size_t column) const { return load(row * width() + column); }
  void set_cell(size_t row, size_t column, Cell cell) { store(row * width() + column, cell); }
  std::string_view value(Cell cell) const {
    const char* start = text.data() + cell;
    return std::string_view(start, value_length(start, text.data() + text.size()));
  }
  std::string_view cell(size_t row, size_t column) const { return value(cell_at(row, column)); }
  // The cell of `value`, a piece of `text`, or an empty value that a piece
  // of `text` ends just after (value_length).
  Cell encode(std::string_view piece) const { return static_cast<Cell>(piece.data() - text.data()); }
  // The address of a row's cells, for prefetching.
  const void* row_address(size_t row) const { return words_.data() + row * width() * words_per_cell_; }

 private:
  Cell load(size_t index) const {
    if (words_per_cell_ == 1) return words_[index];
    Cell cell;
    std::memcpy(&cell, words_.data() + 2 * index, sizeof cell);
    return cell;
  }
  void store(size_t index, Cell cell) {
    if (words_per_cell_ == 1) {
      words_[index] = static_cast<uint32_t>(cell);
    } else {
      std::memcpy(words_.data() + 2 * index, &cell, sizeof cell);
    }
  }

  BulkVector<uint32_t> words_;  // row-major, row_count * width() cells
  size_t words_per_cell_ = 1;
};

// Makes every relation take two words per cell, as a text of 4 GiB or more
// does, so that the tests cover that layout on small inputs.
void set_wide_cells_for_testing(bool wide);

// The relation of an input table of the input `text`: the first column of
// each name, in schema order; a value missing from a row is empty, values
// beyond the schema are dropped.
Relation relation_of(std::string_view text, const InputTable& table);

}  // namespace natjoin

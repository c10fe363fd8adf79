// The table type of the join and order stages: a relation, a table of fixed
// width whose values are offsets in a text that outlives it: the input text,
// for one made from an input table (relation_of) or from the result of a join
// (evaluate.cpp); out of core, the records of a block (out_of_core/block.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "bulk_allocator.h"
#include "osztalyok.h"
#include "parse.h"
#include "slips.h"
#include "values.h"

namespace natjoin {

// A value of the relation's text: the offset of its first byte, and its length
// when that is less than kLongValue; a longer value's end is found in the
// text (value_length), which costs a pass over it.
struct Cell {
  static constexpr uint8_t kLongValue = 255;
  uint64_t offset;
  uint8_t length;
};

// A table of fixed width: every row holds one value per column, each a
// piece of the input text (or empty). Column names are distinct.
//
// The cells are most of the engine's memory, and most of the bytes that its
// loops move, so they are packed: a row holds its cells' offsets, four bytes
// each (eight when the text is 4 GiB or more), then their lengths, a byte
// each.
struct Relation {
  std::string_view text;  // the input text (or a block's records), which outlives the relation
  // The columns, which the parsed input owns and which outlive the relation; `columns_sorted` when they are in
  // ascending name order.
  std::vector<const Attributum*> columns;
  bool columns_sorted = false;
  size_t row_count = 0;

  size_t width() const { return columns.size(); }
  // Sizes the cells for `rows` rows of the present width, for `text`
  // (unset: each is written before it is read).
  void resize(std::string_view input_text, size_t rows);
  Cell cell_at(size_t row, size_t column) const {
    const uint8_t* cells = row_cells(row);
    Cell cell;
    if (offset_bytes_ == 4) {
      uint32_t offset;
      std::memcpy(&offset, cells + 4 * column, sizeof offset);
      cell.offset = offset;
    } else {
      std::memcpy(&cell.offset, cells + 8 * column, sizeof cell.offset);
    }
    cell.length = cells[lengths_at_ + column];
    return cell;
  }
  void set_cell(size_t row, size_t column, Cell cell) {
    uint8_t* cells = bytes_.data() + row * row_bytes_;
    if (offset_bytes_ == 4) {
      const uint32_t offset = static_cast<uint32_t>(cell.offset);
      std::memcpy(cells + 4 * column, &offset, sizeof offset);
    } else {
      std::memcpy(cells + 8 * column, &cell.offset, sizeof cell.offset);
    }
    cells[lengths_at_ + column] = cell.length;
  }
  std::string_view value(Cell cell) const {
    const char* start = text.data() + cell.offset;
    return std::string_view(
        start, cell.length != Cell::kLongValue ? cell.length : value_length(start, text.data() + text.size()));
  }
  std::string_view cell(size_t row, size_t column) const { return value(cell_at(row, column)); }
  // The cell of `value`, a value of a row line of `text` as for_each_value
  // gives it (a longer value is measured again from its first byte).
  Cell encode(std::string_view value) const {
    return Cell{static_cast<uint64_t>(value.data() - text.data()),
                static_cast<uint8_t>(std::min<size_t>(value.size(), Cell::kLongValue))};
  }
  // A relation of the same columns that holds the given rows, in that order.
  Relation rows_of(const BulkVector<uint32_t>& rows) const;
  // The address of a row's cells, for prefetching.
  const uint8_t* row_cells(size_t row) const { return bytes_.data() + row * row_bytes_; }

 private:
  BulkVector<uint8_t> bytes_;  // row after row
  size_t offset_bytes_ = 4, lengths_at_ = 0, row_bytes_ = 0;
};

// Makes every relation take eight bytes per offset, as a text of 4 GiB or
// more does, so that the tests cover that layout on small inputs.
void set_wide_cells_for_testing(bool wide);

// The relation of an input table of the input `text`: the first column of
// each name, in schema order; a value missing from a row is empty, values
// beyond the schema are dropped. The slips in the rows' values go to
// `slips`, when given.
Relation relation_of(std::string_view text, const InputTable& table, RowSlips* slips = nullptr);

}  // namespace natjoin

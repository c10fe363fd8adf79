// The engine's tables: an input table as the text of its rows, and a
// relation, a table of fixed width whose values are views into that text.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "bulk_allocator.h"
#include "osztalyok.h"

namespace natjoin {

// One table of the input: its schema and the text of its row lines (from the
// start of the first to the end of the last, line ends included), a view
// into the input text, which outlives the table.
struct StoredTable {
  Sema schema;
  std::string_view rows_text;
  size_t row_count = 0;
};

// Calls visit(line) for each row line of a stored table, in order.
template <typename Visit>
void for_each_row_line(const StoredTable& table, Visit&& visit) {
  std::string_view rest = table.rows_text, line;
  while (next_line(rest, line)) visit(line);
}

// A table of fixed width: every row holds one value per column, each a view
// into the input text (or empty). Column names are distinct.
struct Relation {
  std::vector<std::shared_ptr<const Attributum>> columns;
  BulkVector<std::string_view> cells;  // row-major, row_count * width()
  size_t row_count = 0;

  size_t width() const { return columns.size(); }
  std::string_view cell(size_t row, size_t column) const { return cells[row * width() + column]; }
};

// The relation of a stored table: the first column of each name, in schema
// order; a value missing from a row is empty, values beyond the schema are
// dropped.
Relation relation_of(const StoredTable& table);

}  // namespace natjoin

// The fast engine: reads the input into compact tables whose values are views
// into the input text, evaluates the natural join with hashing and sorting,
// and writes the output text. Its output is byte for byte the one of the
// straightforward join (RelaciosAlgebra) and of the data model's printers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "osztalyok.h"

namespace natjoin {

// One table of the input: its schema and its row lines, as views into the
// input text, which outlives the table.
struct StoredTable {
  Sema schema;
  std::vector<std::string_view> row_lines;
};

// A table of fixed width: every row holds one value per column, and every
// value is a view into the input text (or empty). Columns have distinct names.
struct Relation {
  std::vector<std::shared_ptr<const Attributum>> columns;
  std::vector<std::string_view> cells;  // row-major, row_count * width()
  size_t row_count = 0;

  size_t width() const { return columns.size(); }
  std::string_view cell(size_t row, size_t column) const { return cells[row * width() + column]; }
};

// The parsed input and the join result. Views into `input`, which outlives it.
struct Evaluation {
  Join_kifejezes expression;
  std::vector<StoredTable> tables;
  Relation result;
};

// Parses `input` (named `source_name` in messages) and evaluates its join.
// Throws Error for malformed input.
Evaluation evaluate(std::string_view input, const std::string& source_name);

// The relation of a stored table: the first column of each name, in schema
// order; missing values are empty and values beyond the schema are dropped.
Relation relation_of(const StoredTable& table);

// The natural join of two relations, rows sorted and without equivalent rows,
// exactly as RelaciosAlgebra::join builds them. Throws Error when the number
// of matching pairs does not fit 32 bits.
Relation natural_join(const Relation& left, const Relation& right);

// Writes the output text of an evaluation to `sink`, in pieces.
void write_output(const Evaluation& evaluation, const std::function<void(std::string_view)>& sink);

// The whole output text for an input text, computed by the fast engine.
std::string engine_output(std::string_view input, const std::string& source_name);

}  // namespace natjoin

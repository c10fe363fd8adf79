// One table of the input as the parse stage finds it: its schema and the
// text of its row lines (InputTable). Below the parse stage and the checks
// for slips, which both fill it in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "line_reader.h"
#include "osztalyok.h"

namespace natjoin {

// One table of the input: its schema and the text of its row lines (from the
// start of the first to the end of the last, line ends included, the last
// one's too), a view into the input text.
struct InputTable {
  Sema schema;
  std::string_view rows_text;
  size_t row_count = 0;
  uint64_t first_row_line = 0;  // the input line number of the first row
  // The rows from the first line meant to end the table (a schema line or a
  // line of blanks) on, or none: what they hold is no slip of their own.
  size_t first_absorbed_row = SIZE_MAX;
  const char* absorbed_from = nullptr;  // that row's line in the text

  // True when `byte`, a byte of the input text, lies in the absorbed rows.
  bool absorbed(const char* byte) const {
    // A value missing at the very end of the text stands at its end.
    const std::less_equal<const char*> at_or_before;
    return absorbed_from != nullptr && at_or_before(absorbed_from, byte) &&
           at_or_before(byte, rows_text.data() + rows_text.size());
  }
};

// Calls visit(line) for each row line of an input table, in order.
template <typename Visit>
void for_each_row_line(const InputTable& table, Visit&& visit) {
  std::string_view rest = table.rows_text, line;
  while (next_line(rest, line)) visit(line);
}

}  // namespace natjoin

// The grammar of an input's table blocks, which the parse stage and the data
// model's parser share: after the join line, blocks separated by empty lines,
// each a schema line and then one line per row (read_table_block). Depends on
// the line reader alone, so that both can stand above it.
#pragma once

#include <string_view>

#include "line_reader.h"

namespace natjoin {

// Reads one table block: skips empty lines, then calls on_schema(line) for
// the first line that is not empty and on_row(line) for each following line
// up to an empty line (consumed) or the end of the input. Returns false, and
// calls neither, when only empty lines were left.
template <typename OnSchema, typename OnRow>
bool read_table_block(LineReader& input, OnSchema&& on_schema, OnRow&& on_row) {
  std::string_view line;
  input.skip_empty_lines();
  do {
    if (!input.next(line)) return false;
  } while (line.empty());
  on_schema(line);
  while (input.next(line) && !line.empty()) on_row(line);
  return true;
}

// Reads table blocks with read_table_block up to the end of the input.
template <typename OnSchema, typename OnRow>
void read_table_blocks(LineReader& input, OnSchema&& on_schema, OnRow&& on_row) {
  while (read_table_block(input, on_schema, on_row)) {
  }
}

}  // namespace natjoin

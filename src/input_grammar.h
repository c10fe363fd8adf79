// The grammar of an input's table blocks, which the parse stage, the data
// model's parser and the out-of-core reader share: after the join line,
// blocks separated by empty lines, each a schema line and then one line per
// row. TableBlockGrammar says what each line is, one line at a time, for a
// reader that gets the input in windows; read_table_block reads a whole
// block with it. Depends on the line reader alone, so that all can stand
// above it.
#pragma once

#include <string_view>

#include "line_reader.h"

namespace natjoin {

// What each line of the input after the join line is, fed in order.
class TableBlockGrammar {
 public:
  enum class Line {
    between,  // an empty line outside a block
    schema,   // the first line of a block
    row,      // a line of a block after its schema line
    end,      // the empty line that ends a block
  };
  Line next(std::string_view line) {
    if (!in_block_) {
      if (line.empty()) return Line::between;
      in_block_ = true;
      return Line::schema;
    }
    if (!line.empty()) return Line::row;
    in_block_ = false;
    return Line::end;
  }
  // Whether the lines so far end within a block.
  bool in_block() const { return in_block_; }

 private:
  bool in_block_ = false;
};

// Reads one table block: skips empty lines, then calls on_schema(line) for
// the first line that is not empty and on_row(line) for each following line
// up to an empty line (consumed) or the end of the input. Returns false, and
// calls neither, when only empty lines were left.
template <typename OnSchema, typename OnRow>
bool read_table_block(LineReader& input, OnSchema&& on_schema, OnRow&& on_row) {
  TableBlockGrammar grammar;
  std::string_view line;
  input.skip_empty_lines();
  while (input.next(line)) {
    switch (grammar.next(line)) {
      case TableBlockGrammar::Line::between:
        break;
      case TableBlockGrammar::Line::schema:
        on_schema(line);
        break;
      case TableBlockGrammar::Line::row:
        on_row(line);
        break;
      case TableBlockGrammar::Line::end:
        return true;
    }
  }
  return grammar.in_block();
}

// Reads table blocks with read_table_block up to the end of the input.
template <typename OnSchema, typename OnRow>
void read_table_blocks(LineReader& input, OnSchema&& on_schema, OnRow&& on_row) {
  while (read_table_block(input, on_schema, on_row)) {
  }
}

}  // namespace natjoin

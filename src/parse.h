// The parse stage: input text -> the join expression and the input tables,
// whose rows stay in the text as it is (parse_input); and the join line read
// as the data model's join expression (read_join_line). The table blocks are
// read as input_grammar.h says, which the data model's parser shares.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "input_grammar.h"
#include "input_table.h"
#include "line_reader.h"
#include "osztalyok.h"
#include "warnings.h"

namespace natjoin {

// Reads the first line of `input` as the join line. Throws Error, located at
// line 1, when it is not one (an empty input included).
Join_kifejezes read_join_line(LineReader& input);

// The parsed input. Views into the input text, which outlives it; owns the
// attributes that the tables' schemas list.
struct ParsedInput {
  std::string source_name;  // as messages name the input
  std::string_view text;
  Join_kifejezes expression;
  AttributeStore attributes;
  std::vector<InputTable> tables;  // in input order
};

class SlipCheck;

// Takes the row line `line`, on the reader's present line, into `table`:
// counts it and checks it for slips. Returns where the line ends, past its
// line end (a carriage return and a line feed) when `text_end` is further,
// so that a span of row lines split again gives the same lines.
const char* take_row_line(InputTable& table, std::string_view line, const LineReader& reader, const char* text_end,
                          SlipCheck& slips);

// Row lines taken at once: `count` lines in the first `bytes` of a text,
// the last of them `last`; `stopped` when a line that is not plain ended
// them.
struct PlainRows {
  size_t bytes = 0;
  uint64_t count = 0;
  std::string_view last;
  bool stopped = false;
};

// The row lines at the start of `rest` that take_row_line would take
// without a look at more than their first and last bytes (not empty, each
// ended by a line feed with no carriage return before it, none that may
// end a table), found on all threads: a reader that has just taken a row
// line takes these at once (LineReader::skip_lines), counted as its rows.
PlainRows plain_rows(std::string_view rest);

// Parses `text` (named `source_name` in messages). Slips in the input go to
// `warnings`. Throws Error, located, for malformed input.
ParsedInput parse_input(std::string_view text, const std::string& source_name, Warnings& warnings);

}  // namespace natjoin

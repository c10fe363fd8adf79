// The write stage: the parsed input and the result table -> the output text:
// the join line, the tables in their normalised form, and the result table.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "evaluate.h"
#include "parse.h"

namespace natjoin {

// How many bytes past a value's end the writer of result rows may read:
// values shorter than this are copied as one word of this size.
constexpr size_t kValueReadAhead = 16;

// Writes the output text to `sink`, in order, in pieces: of at most 1 MiB
// for a small output (or one larger table or value of the input alone); a
// large table in pieces of about 1 MiB, formatted on all threads; a large
// result in windows of at least 2 MiB (a sixteenth of the result, or a
// quarter of the input text, when larger), each formatted whole on all
// threads; a large result whose rows are its pairs in generation order in
// pieces of 4,096 rows or more, a few formatted side by side on all
// threads. A sink writes the pieces as they come. Takes the result, whose
// row order it lets go once each row's place is known. Without `echo`, only
// the result table: the same bytes as the output's last section.
void write_output(const ParsedInput& input, ResultTable result, const std::function<void(std::string_view)>& sink,
                  bool echo = true);

// Writes the rows of `result` to `sink`, in order, as write_output writes
// the result's rows, but for a result of values that each have
// kValueReadAhead bytes after them that may be read, from relations of `text_size` bytes of text
// in all.
void write_result_rows(ResultTable result, size_t text_size, const std::function<void(std::string_view)>& sink);

// Appends to `out` the echo of the row lines `rows_text` (whole lines), as
// write_output echoes a table's rows.
void append_rows_echo(std::string_view rows_text, std::string& out);

}  // namespace natjoin

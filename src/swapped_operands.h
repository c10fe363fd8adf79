// The guard against swapped operands: `natjoin lesson.out lesson.txt` would
// replace the hand-written lesson.txt with a join of an earlier output, which
// is itself a valid input. An output always ends in the table named result;
// a hand-written input rarely does. So a run whose INPUT ends in a table
// named result, and whose OUTPUT is an existing non-empty file that does not,
// is refused (check_not_swapped). A run that replaces its own earlier output,
// or writes a new file, is never refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "output_file.h"

namespace natjoin {

// How much of OUTPUT's end is read to find its last table: more than a
// hand-written table holds; a longer last table is an output's.
constexpr size_t kSwapGuardTail = 4 << 20;

// What the last table of a file is, told from the file's end.
enum class LastTable {
  result,   // a table named result
  other,    // a table of another name, or no table at all
  unknown,  // `tail` holds no start of a table, and is not the whole file
};

// The last table of the file whose last bytes are `tail` (all of it when
// `whole`): the last schema line that follows an empty line, or the file's
// first line when no schema line follows one. A schema line is a line that
// starts with a name and '(' and ends with ')'; natjoin writes the result's
// as "result(".
LastTable last_table(std::string_view tail, bool whole);

// Throws Error, leaving OUTPUT as it is, when INPUT's last table is named
// `input_last_table` == "result" and `output`, the output file opened for
// `output_path`, replaces a non-empty file whose last table is another.
void check_not_swapped(const std::string& input_path, const std::string& input_last_table,
                       const std::string& output_path, const OutputFile& output);

}  // namespace natjoin

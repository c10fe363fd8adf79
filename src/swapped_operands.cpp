// The guard against swapped operands, from the end of the output file.
#include "swapped_operands.h"

#include "error.h"

namespace natjoin {

namespace {

constexpr std::string_view kResult = "result(";

// A schema line as natjoin writes one: a name without quotes or commas, then
// '(' ... ')'. Row lines rarely look so; a one-column result row that does
// is read as a table, and its run refused, which costs a retry, not a file.
bool looks_like_schema_line(std::string_view line) {
  const size_t open = line.find('(');
  if (open == 0 || open == std::string_view::npos || line.back() != ')') return false;
  return line.substr(0, open).find_first_of(",' \t") == std::string_view::npos;
}

LastTable table_named(std::string_view line) {
  return line.starts_with(kResult) ? LastTable::result : LastTable::other;
}

}  // namespace

LastTable last_table(std::string_view tail, bool whole) {
  // Scans back from the end, empty line by empty line; line ends after the
  // last table's last row are no table.
  size_t end = tail.size();
  while (end > 0 && tail[end - 1] == '\n') --end;
  const std::string_view text = tail.substr(0, end);
  for (size_t from = text.size(); from >= 2;) {
    const size_t blank = text.rfind("\n\n", from - 2);
    if (blank == std::string_view::npos) break;
    const size_t start = blank + 2;
    const std::string_view line = text.substr(start, text.find('\n', start) - start);
    if (looks_like_schema_line(line)) return table_named(line);
    from = blank + 1;
  }
  if (!whole) return LastTable::unknown;
  const size_t first = text.find_first_not_of('\n');
  if (first == std::string_view::npos) return LastTable::other;
  return table_named(text.substr(first, text.find('\n', first) - first));
}

void check_not_swapped(const std::string& input_path, const std::string& input_last_table,
                       const std::string& output_path, const OutputFile& output) {
  if (input_last_table != "result") return;
  const OutputFile::Tail tail = output.replaced_tail(kSwapGuardTail);
  if (tail.text.empty() || last_table(tail.text, tail.whole) != LastTable::other) return;
  throw Error("the operands look swapped: INPUT " + quoted(input_path) +
              " ends in a table named 'result', as an output of natjoin does, and OUTPUT " + quoted(output_path) +
              " does not; it is left as it was. To replace it all the same, remove it first, or leave OUTPUT out "
              "to write to standard output");
}

}  // namespace natjoin

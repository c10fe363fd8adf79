// Reading the join line and the table blocks of an input text.
#include "parse.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "parallel.h"
#include "slips.h"

namespace natjoin {

namespace {

// The row lines at the start of `rest` that take_row_line would take
// without a look at more than their first and last bytes: not empty, each
// ended by a line feed with no carriage return before it, none that
// row_line looks at. Most rows of most inputs are such, and their line ends
// are found a word at a time, where a search for each line's end cost as
// much as all the rest of this one pass over the input, on one thread.
PlainRows plain_rows_in(std::string_view rest) {
  PlainRows run;
  const char* const begin = rest.data();
  const char* const end = begin + rest.size();
  const char* line = begin;
  // Takes the line from `line` to the line feed at `feed`, if it is plain.
  auto take = [&](const char* feed) {
    if (feed == line) return false;
    const char first = *line, last = feed[-1];
    if (first == '\r' || last == '\r' || SlipCheck::may_end_a_table(first, last)) return false;
    run.last = std::string_view(line, static_cast<size_t>(feed - line));
    ++run.count;
    line = feed + 1;
    return true;
  };
  const char* at = begin;
  bool plain = true;
  if constexpr (std::endian::native == std::endian::little) {
    // The bytes of a word that are line feeds, each marked by its high bit
    // (exactly: no carry crosses from one byte to the next).
    constexpr uint64_t kLows = 0x7F7F7F7F7F7F7F7F, kFeeds = 0x0A0A0A0A0A0A0A0A;
    for (; plain && end - at >= 8; at += 8) {
      uint64_t word;
      std::memcpy(&word, at, sizeof word);
      const uint64_t differences = word ^ kFeeds;
      uint64_t feeds = ~(((differences & kLows) + kLows) | differences | kLows);
      for (; feeds != 0 && plain; feeds &= feeds - 1) plain = take(at + std::countr_zero(feeds) / 8);
    }
  }
  for (; plain && at != end; ++at)
    if (*at == '\n') plain = take(at);
  run.bytes = static_cast<size_t>(line - begin);
  run.stopped = !plain;
  return run;
}

}  // namespace

// plain_rows_in(rest), its lines past the first 64 KiB looked at on all
// threads: in rounds as large as the lines taken so far, so that the work
// past the last plain line is at most what the plain lines took, each
// round cut into pieces after a line feed.
PlainRows plain_rows(std::string_view rest) {
  // The tests' smallest pieces take the rounds on small inputs too.
  const size_t first = piece_size(size_t{64} << 10), smallest_piece = piece_size(size_t{256} << 10);
  PlainRows run = plain_rows_in(rest.substr(0, first));
  std::vector<std::string_view> pieces;
  std::vector<PlainRows> found;
  while (!run.stopped && run.bytes < rest.size()) {
    const std::string_view ahead = rest.substr(run.bytes);
    const size_t round = std::min(ahead.size(), std::max(run.bytes, first));
    const size_t count = std::clamp<size_t>(round / smallest_piece, 1, thread_count());
    pieces.clear();
    for (size_t k = 0, from = 0; k < count && from < ahead.size(); ++k) {
      // A long line can take an earlier piece past the round's end: the last
      // piece still starts where that one ended.
      const size_t cut = ahead.find('\n', k + 1 == count ? std::max(round - 1, from) : from + round / count);
      const size_t to = cut == std::string_view::npos ? ahead.size() : cut + 1;
      pieces.push_back(ahead.substr(from, to - from));
      from = to;
    }
    found.assign(pieces.size(), PlainRows{});
    run_tasks(pieces.size(), [&](size_t k) { found[k] = plain_rows_in(pieces[k]); });
    for (size_t k = 0; k < pieces.size() && !run.stopped; ++k) {
      run.bytes += found[k].bytes;
      run.count += found[k].count;
      if (found[k].count > 0) run.last = found[k].last;
      // A piece not taken whole ends in a line that is not plain, or in a
      // last line without a line feed.
      run.stopped = found[k].bytes != pieces[k].size();
    }
    if (found.back().bytes == 0 && !run.stopped) break;  // nothing more was taken
  }
  return run;
}

Join_kifejezes read_join_line(LineReader& input) {
  std::string_view line;
  input.next(line);  // an empty input leaves `line` empty, which is rejected
  return input.located([&] { return Join_kifejezes(std::string(line)); });
}

const char* take_row_line(InputTable& table, std::string_view line, const LineReader& reader, const char* text_end,
                          SlipCheck& slips) {
  if (table.row_count == 0) table.first_row_line = reader.place().number;
  slips.row_line(line, table);
  if (table.first_absorbed_row == table.row_count) table.absorbed_from = line.data();
  ++table.row_count;
  const char* end = line.data() + line.size();
  if (end != text_end && *end == '\r') ++end;
  if (end != text_end && *end == '\n') ++end;
  return end;
}

ParsedInput parse_input(std::string_view text, const std::string& source_name, Warnings& warnings) {
  LineReader reader(text, source_name);
  SlipCheck slips(reader, warnings);
  ParsedInput input{source_name, text, read_join_line(reader), {}, {}};
  slips.join_line(input.expression);
  std::vector<InputTable>& tables = input.tables;
  read_table_blocks(
      reader,
      [&](std::string_view line) {
        tables.push_back(InputTable{reader.located([&] { return Sema(std::string(line), input.attributes); }), {}, 0});
        slips.schema_line(line, tables.back().schema);
      },
      [&](std::string_view line) {
        // Row lines of a block are adjacent in the input: the table's span
        // of rows runs from its first to the end of its last.
        InputTable& table = tables.back();
        const char* begin = table.row_count == 0 ? line.data() : table.rows_text.data();
        const char* end = take_row_line(table, line, reader, text.data() + text.size(), slips);
        // The plain lines that follow are taken together.
        const PlainRows plain = plain_rows(reader.rest());
        if (plain.count > 0) {
          table.row_count += plain.count;
          reader.skip_lines(plain.bytes, plain.count, plain.last);
          end += plain.bytes;
        }
        table.rows_text = std::string_view(begin, static_cast<size_t>(end - begin));
      });
  slips.tables_done();
  return input;
}

}  // namespace natjoin

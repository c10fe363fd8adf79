// Building a relation from the row lines of an input table.
#include "relation.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "line_reader.h"
#include "parallel.h"
#include "slips.h"
#include "values.h"

namespace natjoin {

namespace {

bool wide_cells_for_testing = false;

// The relation column of a column that repeats an earlier name: none.
constexpr size_t kRepeatedColumn = std::numeric_limits<size_t>::max();

// Records the slips of row `row`, `line`, found to have some: each value
// is looked at again, which costs nothing on inputs without slips. A quoted
// value cut at commas is one slip: the values it is cut into are not warned
// about again, nor is the number of values they make.
void find_row_slips(std::string_view line, size_t row, const std::vector<size_t>& column_at, RowSlips& slips) {
  if (column_at.empty()) return;                      // a table without columns takes rows of anything
  std::vector<std::pair<size_t, size_t>> cut_quotes;  // the first and last position of each
  size_t position = 0, opened_at = 0;
  std::string_view opened, never_closed;  // never_closed: the first value that opens a quote no value closes
  for_each_value(line, [&](std::string_view value) {
    if (!opened.empty() && closes_a_quote(value)) {
      slips.add_split_quote(row, line, opened, value);
      cut_quotes.emplace_back(opened_at, position);
      opened = {};
    } else if (opens_a_quote(value)) {
      if (never_closed.empty()) never_closed = opened;
      opened = value;
      opened_at = position;
    }
    ++position;
  });
  if (never_closed.empty()) never_closed = opened;
  if (!never_closed.empty()) slips.add_open_quote(row, line, never_closed);
  position = 0;
  size_t next_cut = 0;
  for_each_value(line, [&](std::string_view value) {
    while (next_cut < cut_quotes.size() && cut_quotes[next_cut].second < position) ++next_cut;
    const bool in_cut_quote = next_cut < cut_quotes.size() && cut_quotes[next_cut].first <= position;
    const bool declared = position < column_at.size() && column_at[position] != kRepeatedColumn;
    if (!in_cut_quote && declared && is_unquoted_text(value)) slips.add_unquoted(row, line, position, value);
    if (declared && is_cut_number(value)) slips.add_cut_number(row, line, position, value);
    if (declared && slips.watch_spelling[position] && is_odd_number(value))
      slips.add_odd_value(row, line, position, value);
    ++position;
  });
  if (position != column_at.size() && cut_quotes.empty()) slips.add_width(row, line, position);
}

// The row lines `rows_text` cut into pieces of about a MiB after a line end,
// and in first_row[k] the number of piece k's first row (counted on all
// threads).
std::vector<std::string_view> row_pieces(std::string_view rows_text, std::vector<size_t>& first_row) {
  std::vector<std::string_view> pieces;
  const size_t piece = piece_size(size_t{1} << 20);
  for (std::string_view rest = rows_text; !rest.empty();) {
    size_t cut = rest.size() <= piece ? rest.size() : rest.find('\n', piece - 1);
    cut = cut == std::string_view::npos ? rest.size() : std::min(cut + 1, rest.size());
    pieces.push_back(rest.substr(0, cut));
    rest.remove_prefix(cut);
  }
  first_row.assign(pieces.size() + 1, 0);
  if (pieces.size() > 1) {
    run_tasks(pieces.size(), [&](size_t k) {
      const std::string_view lines = pieces[k];
      first_row[k + 1] = static_cast<size_t>(count_line_feeds(lines)) + (lines.back() != '\n');
    });
    for (size_t k = 0; k < pieces.size(); ++k) first_row[k + 1] += first_row[k];
  }
  return pieces;
}

}  // namespace

void set_wide_cells_for_testing(bool wide) { wide_cells_for_testing = wide; }

void Relation::resize(std::string_view input_text, size_t rows) {
  text = input_text;
  row_count = rows;
  // Offsets run up to the text's size, which ends its last value.
  offset_bytes_ = wide_cells_for_testing || text.size() > std::numeric_limits<uint32_t>::max() ? 8 : 4;
  lengths_at_ = offset_bytes_ * width();
  row_bytes_ = lengths_at_ + width();
  bytes_.resize(rows * row_bytes_);
}

Relation Relation::rows_of(const BulkVector<uint32_t>& rows) const {
  Relation chosen;
  chosen.columns = columns;
  chosen.columns_sorted = columns_sorted;
  chosen.text = text;
  chosen.row_count = rows.size();
  chosen.offset_bytes_ = offset_bytes_;
  chosen.lengths_at_ = lengths_at_;
  chosen.row_bytes_ = row_bytes_;
  chosen.bytes_.resize(rows.size() * row_bytes_);
  if (row_bytes_ == 0) return chosen;  // rows without columns: no cells to copy
  parallel_for(rows.size(), piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
    for (size_t i = begin; i < end; ++i)
      std::memcpy(chosen.bytes_.data() + i * row_bytes_, row_cells(rows[i]), row_bytes_);
  });
  return chosen;
}

namespace {

// Reads the lines of `piece`, the rows of `table` from `row` on, into
// `relation`, the values of schema position p into its column column_at[p];
// notes in `slips` (when given) the slips of rows whose values may hold one.
void read_piece_rows(Relation& relation, std::string_view piece, size_t row, const InputTable& table,
                     const std::vector<size_t>& column_at, const std::vector<char>& watched, RowSlips* slips) {
  const size_t declared = column_at.size();
  // Lines and their values are cut in one pass, as next_line and
  // for_each_value cut them: a value ends at a comma or the line's end,
  // one carriage return before a line feed (or the piece's end) is not
  // part of the line, and spaces around a value are not part of it.
  const char* at = piece.data();
  const char* const end = at + piece.size();
  while (at != end) {
    const char* const line_start = at;
    size_t position = 0;
    bool slipped = false;
    const char* line_end = end;
    for (;;) {
      const char* stop = find_value_stop(at, end);
      const bool last = stop == end || *stop == '\n';
      const char* value_end = last && stop != line_start && stop[-1] == '\r' ? stop - 1 : stop;
      if (last) line_end = value_end;
      const char* first = at;
      while (first != value_end && *first == ' ') ++first;
      while (value_end != first && value_end[-1] == ' ') --value_end;
      const std::string_view value(first, static_cast<size_t>(value_end - first));
      if (position < declared && column_at[position] != kRepeatedColumn) {
        relation.set_cell(row, column_at[position], relation.encode(value));
        slipped |= watched[position] && may_be_an_odd_number(value);
      }
      slipped |= may_be_a_slip(value);
      ++position;
      at = stop == end ? end : stop + 1;
      if (last) break;
    }
    // The columns that the row has no value for hold an empty one, at the
    // line's end.
    const bool declared_width = position == declared;
    if (position < declared) {
      const Cell missing = relation.encode(std::string_view(line_end, 0));
      for (; position < declared; ++position)
        if (column_at[position] != kRepeatedColumn) relation.set_cell(row, column_at[position], missing);
    }
    const std::string_view line(line_start, static_cast<size_t>(line_end - line_start));
    if (slips && (slipped || !declared_width) && row < table.first_absorbed_row)
      find_row_slips(line, row, column_at, *slips);
    ++row;
  }
}

}  // namespace

Relation relation_of(std::string_view text, const InputTable& table, RowSlips* slips) {
  Relation relation;
  std::unordered_set<std::string_view> seen;
  std::vector<size_t> column_at;  // per schema position: its column, or kRepeatedColumn
  for (const Attributum* attribute : table.schema.attributes) {
    if (seen.insert(attribute->name).second) {
      column_at.push_back(relation.columns.size());
      relation.columns.push_back(attribute);
    } else {
      column_at.push_back(kRepeatedColumn);
    }
  }
  relation.columns_sorted = std::is_sorted(relation.columns.begin(), relation.columns.end(),
                                           [](const Attributum* a, const Attributum* b) { return *a < *b; });
  relation.resize(text, table.row_count);
  // Pieces of the rows' text, cut after a line end, are read on all threads,
  // each into the rows that its lines make.
  std::vector<size_t> first_row;
  const std::vector<std::string_view> pieces = row_pieces(table.rows_text, first_row);
  const size_t declared = column_at.size();
  std::vector<RowSlips> found(slips ? pieces.size() : 0, RowSlips(declared));
  // The columns whose odd spellings of numbers are looked for.
  std::vector<char> watched(declared, 0);
  if (slips) {
    for (size_t position = 0; position < declared; ++position) {
      watched[position] = slips->watch_spelling[position] && column_at[position] != kRepeatedColumn;
      for (RowSlips& piece_slips : found) piece_slips.watch_spelling[position] = watched[position] != 0;
    }
  }
  run_tasks(pieces.size(), [&](size_t k) {
    read_piece_rows(relation, pieces[k], first_row[k], table, column_at, watched, slips ? &found[k] : nullptr);
  });
  if (slips) {
    for (RowSlips& piece_slips : found) slips->merge(std::move(piece_slips));
  }
  return relation;
}

}  // namespace natjoin

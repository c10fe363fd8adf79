// Slips: text that natjoin reads without complaint but most likely not as
// the writer meant it. The join line, schema lines and row lines as the parse
// stage reads them (SlipCheck), and the values of the rows of the tables that
// the join reads, as their relations are built (RowSlips) -> warnings, each
// located at its line. The output does not change.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "input_table.h"
#include "line_reader.h"
#include "normalize.h"
#include "osztalyok.h"
#include "warnings.h"

namespace natjoin {

// Called by the reader of an input as it goes: join_line() once, then
// schema_line() for each table, then tables_done(). Holds views into the
// input text, and references to `reader` and `warnings`, which outlive it.
class SlipCheck {
 public:
  SlipCheck(const LineReader& reader, Warnings& warnings) : reader_(reader), warnings_(warnings) {}

  // Right after the join line was read into `expression`: a join line that
  // does not end with ')', whose last character is then dropped.
  void join_line(const Join_kifejezes& expression);

  // Right after the schema line `line` was read into `schema`: a type that is
  // neither int nor char(N); an empty column item that leaves out the
  // declarations after it; a column declared twice; a second table under a
  // name that the join line uses.
  void schema_line(std::string_view line, const Sema& schema);

  // Right after the row line `line` of `table` was read: a line that reads
  // as the schema line of a next table, or a line of blanks, both meant to
  // end the table. Such a line marks the rest of the table's rows as
  // absorbed.
  void row_line(std::string_view line, InputTable& table) {
    if (!line.empty() && may_end_a_table(line.front(), line.back())) check_row_line(line, table);
  }
  // Whether a row line that starts with `first` and ends with `last` is
  // looked at by row_line: one that ends like a schema line, or a line of
  // blanks.
  static bool may_end_a_table(char first, char last) {
    return last == ')' || last == ' ' || last == '\t' || first == ' ' || first == '\t';
  }

  // After the last table: each join name that no table bears, with the name
  // of a table it most likely means; each join, nested as the evaluation
  // nests them, of two sides that share no column though a column name of
  // one is alike to one of the other.
  void tables_done();

 private:
  void warn(Slip kind, const Place& place, const std::string& message, std::string_view fragment);
  void check_row_line(std::string_view line, InputTable& table);
  void check_column_names();

  // The first table of a name that the join line uses: where its schema
  // line is (a copy, since the reader of an input in windows lets go of it)
  // and its column names.
  struct JoinedTable {
    uint64_t line_number;
    std::string line;
    std::vector<std::string> columns;
  };
  void warn_near_miss(const std::pair<const std::string, JoinedTable>& one, std::string_view one_column,
                      const std::pair<const std::string, JoinedTable>& other, std::string_view other_column,
                      bool in_case);

  const LineReader& reader_;
  Warnings& warnings_;
  Place join_place_;
  std::vector<std::string> join_names_;
  std::unordered_set<std::string> joined_;
  std::unordered_map<std::string, uint64_t> first_table_line_;   // by table name
  std::unordered_map<std::string, uint64_t> rows_like_schemas_;  // by the table name they give: the first line
  std::unordered_map<std::string, JoinedTable> joined_tables_;   // by name
};

// True when `line` reads as the schema line of a table: a name without
// commas or quotes, then '(' and a column list that ends the line with ')'.
bool looks_like_a_schema_line(std::string_view line);

// True when `line` holds only spaces and tabs.
bool is_blank_line(std::string_view line);

// The slips in the values of one piece of a table's row lines, found as the
// relation is built on all threads (relation_of): a row with more or fewer
// values than the table's columns, a quoted value cut in two at a comma, a
// quoted value that is not closed where it ends, and
// for each column its first value of unquoted text (which orders as the
// number 0). Rows are numbered from the table's first. Holds views into the
// input text.
struct RowSlips {
  struct Found {
    uint64_t row = 0;
    std::string_view line, value, next_value;  // next_value: the second part of a cut quoted value
    size_t values = 0;                         // the row's number of values
  };
  static constexpr uint64_t kNone = UINT64_MAX;

  // Sized for a table that declares `columns` columns.
  explicit RowSlips(size_t columns)
      : first_unquoted(columns, Found{kNone, {}, {}, {}, 0}),
        first_cut_number(columns, Found{kNone, {}, {}, {}, 0}),
        watch_spelling(columns, false),
        odd_values(columns) {}

  // Records a row of `values` values, other than the declared columns; a
  // quoted value cut at a comma into `opened` and `closed`; an unquoted text
  // `value` at declared position `column`.
  void add_width(uint64_t row, std::string_view line, size_t values) {
    add(widths, width_count, Found{row, line, {}, {}, values});
  }
  void add_split_quote(uint64_t row, std::string_view line, std::string_view opened, std::string_view closed) {
    add(split_quotes, split_quote_count, Found{row, line, opened, closed, 0});
  }
  // A value `opened` that opens a quote that no later value of its row
  // closes.
  void add_open_quote(uint64_t row, std::string_view line, std::string_view opened) {
    add(open_quotes, open_quote_count, Found{row, line, opened, {}, 0});
  }
  void add_unquoted(uint64_t row, std::string_view line, size_t column, std::string_view value) {
    Found& first = first_unquoted[column];
    if (first.row == kNone || row < first.row) first = Found{row, line, value, {}, 0};
  }
  // A value such as a date, `value` at declared position `column`, that
  // orders as the number it starts with.
  void add_cut_number(uint64_t row, std::string_view line, size_t column, std::string_view value) {
    Found& first = first_cut_number[column];
    if (first.row == kNone || row < first.row) first = Found{row, line, value, {}, 0};
  }
  // An odd spelling of a number, `value`, at declared position `column`
  // (one that watch_spelling asks for): kept when it is one of the column's
  // first kOddValues distinct ones.
  void add_odd_value(uint64_t row, std::string_view line, size_t column, std::string_view value);
  // Takes in the slips of the next piece of the same table.
  void merge(RowSlips&& later);

  std::vector<Found> widths, split_quotes, open_quotes;  // the first Warnings::kShownPerKind of each, in row order
  size_t width_count = 0, split_quote_count = 0, open_quote_count = 0;
  std::vector<Found> first_unquoted;    // per declared column; row kNone when none
  std::vector<Found> first_cut_number;  // per declared column; row kNone when none
  // Per declared column: whether its odd spellings of numbers are looked
  // for (the caller sets it, for columns that a join may match), and the
  // first kOddValues distinct ones, in row order.
  static constexpr size_t kOddValues = 8;
  std::vector<bool> watch_spelling;
  std::vector<std::vector<Found>> odd_values;

 private:
  static void add(std::vector<Found>& first, size_t& count, Found found);
};

// The quick test of a value that the relation's reader runs on each one:
// false when the value is no slip of its own and does not open a quoted
// value that a comma cuts (a number, or a value quoted at both ends), which
// is what most values are. A line with a value that may be one is looked at
// again. (A value that closes a cut quote follows one that opened it.)
inline bool may_be_a_slip(std::string_view value) {
  if (value.empty()) return false;
  const char first = value.front();
  auto is_digit = [](char c) { return static_cast<unsigned char>(c - '0') <= 9; };
  if (is_digit(first)) {
    // A number that a mark such as '-', '/', '.' or ':' cuts within its
    // first five characters, as a date or a time is cut.
    const size_t last = std::min<size_t>(value.size() - 1, 5);
    for (size_t i = 1; i < last; ++i)
      if (!is_digit(value[i])) return true;
    return false;
  }
  if (first == '\'') return value.size() == 1 || value.back() != '\'';
  return !((first == '-' || first == '+') && value.size() > 1 && static_cast<unsigned char>(value[1] - '0') <= 9);
}

// A value that starts with digits that a '-', '/', '.' or ':' and a digit
// follow, such as a date (2024-01-05), a time or a decimal: it orders as the
// number that its first digits make.
inline bool is_cut_number(std::string_view value) {
  auto is_digit = [](char c) { return static_cast<unsigned char>(c - '0') <= 9; };
  size_t i = 0;
  while (i < value.size() && is_digit(value[i])) ++i;
  if (i == 0 || i + 1 >= value.size()) return false;
  const char mark = value[i];
  return (mark == '-' || mark == '/' || mark == '.' || mark == ':') && is_digit(value[i + 1]);
}

// The quick test of a value of a column whose odd spellings of numbers are
// looked for: false when the value is no such spelling (most numbers are
// not: they start with a digit other than 0).
inline bool may_be_an_odd_number(std::string_view value) {
  if (value.size() < 2) return false;
  const char first = value[0], second = value[1];
  const bool digit = static_cast<unsigned char>(second - '0') <= 9;
  if (first == '0' || first == '-') return second == '0' || (first == '0' && digit);
  // A quoted value whose second and last but one characters may be those of
  // a number: text keys that start with a digit seldom end with one too.
  const size_t size = value.size();
  return first == '+' || (first == '\'' && size >= 3 && (digit || second == '-' || second == '+') &&
                          static_cast<unsigned char>(value[size - 2] - '0') <= 9 && value[size - 1] == '\'');
}

// The whole number that `value` spells, quoted or not, written plainly:
// without quotes, a plus sign or leading zeros, "-" only before a number
// other than 0. Empty when the value is no whole number.
std::string plain_number(std::string_view value);

// True when `value` spells a whole number otherwise than plainly, such as
// 02, +2 or '2': a value that joins no value written plainly.
inline bool is_odd_number(std::string_view value) {
  if (!may_be_an_odd_number(value)) return false;
  const std::string plain = plain_number(value);
  return !plain.empty() && plain != value;
}

// The exact tests, for a line that may hold a slip.
// A value that opens a quote and does not close it.
inline bool opens_a_quote(std::string_view value) {
  return !value.empty() && value.front() == '\'' && (value.size() == 1 || value.back() != '\'');
}
// A value that closes a quote that it does not open.
inline bool closes_a_quote(std::string_view value) {
  return !value.empty() && value.back() == '\'' && (value.size() == 1 || value.front() != '\'');
}
// An unquoted value that is neither blank nor starts with a number: it
// orders as the number 0.
inline bool is_unquoted_text(std::string_view value) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (value.empty() || is_digit(value[0]) || value[0] == '\'') return false;
  size_t i = 0;
  while (i < value.size() && is_space_byte(value[i])) ++i;
  if (i == value.size()) return false;
  if (value[i] == '+' || value[i] == '-') ++i;
  return i == value.size() || !is_digit(value[i]);
}

// An odd spelling of a number in a joined table (RowSlips::odd_values), kept
// for the joins, which may come when its text is gone.
struct OddValue {
  std::string value;
  uint64_t line_number;
  std::shared_ptr<const std::string> line;  // shared by the values of one line
};
// Per column of a relation: its odd values, with the name of their table;
// for its first kMostColumns columns only, so that they take little memory
// whatever the width.
struct OddValues {
  static constexpr size_t kMostColumns = 256;
  std::string table;
  std::vector<std::vector<OddValue>> columns;
};

// The odd values of `slips` (of `table`) per column of its relation: the
// first column of each name. Takes in those of a next piece of the table
// when `into` holds some. Returns, per declared column, whether more of its
// odd values are wanted: false once kOddValues are kept, for a column whose
// name repeats, and past OddValues::kMostColumns.
std::vector<bool> keep_odd_values(const RowSlips& slips, const InputTable& table, OddValues& into);

// A row without a partner whose key is another spelling of a partner's:
// per join, the odd values of either side in the columns that both hold,
// each looked for on the other side as written and plainly. Bounded: the
// values looked for are at most RowSlips::kOddValues per column and side.
class SpellingCheck {
 public:
  // Takes the odd values of either side (`left_odd` and `right_odd`, each
  // per column of its relation, when given) in the columns that relations
  // of columns `left` and `right` share. Returns, per key column, its
  // column in each relation.
  std::vector<std::array<size_t, 2>> add_keys(const std::vector<const Attributum*>& left,
                                              const std::vector<const Attributum*>& right, const OddValues* left_odd,
                                              const OddValues* right_odd);
  bool empty() const { return wanted_.empty(); }
  // True when key column `key` of side `side` holds values that other side's
  // odd values are looked for among.
  bool looks_at(size_t side, size_t key) const { return key < looked_for_[side].size() && looked_for_[side][key]; }
  // A value of key column `key` in a row of side `side`, whose rows come in
  // order: of its values spelt otherwise, the first seen is kept.
  void see(size_t side, size_t key, std::string_view value);
  // As see, for a side whose rows come in no order but are not equivalent
  // to each other (an inner join's result out of core): of its values spelt
  // otherwise, the one kept is that of the row that sorts first, `row` (all
  // its values), which is the first that see would keep of those rows in
  // order.
  void see_unordered(size_t side, size_t key, std::string_view value, const std::vector<std::string_view>& row);
  // Warns about each odd value that the other side holds only otherwise
  // spelt.
  void report(const std::string& source_name, Warnings& warnings) const;

 private:
  struct Wanted {
    size_t side, key;
    const OddValue* odd;
    std::string plain, name;
    bool as_written = false;
    std::string otherwise;                   // the first value of the other side spelt otherwise
    std::vector<std::string> otherwise_row;  // its row's values (see_unordered)
  };
  // Hands each wanted value of the other side in key column `key` that
  // `value` spells otherwise to spelt_otherwise(wanted), after noting those
  // it spells as written.
  template <typename SpeltOtherwise>
  void look(size_t side, size_t key, std::string_view value, SpeltOtherwise&& spelt_otherwise);
  // The odd values `odd` of relation side `side` (0 left, 1 right) in key
  // column `key` of the join, named `name`.
  void add(size_t side, size_t key, const std::vector<OddValue>& odd, std::string_view name);

  std::vector<Wanted> wanted_;
  std::array<std::vector<bool>, 2> looked_for_;  // per side, per key: whether the other side looks here
  // Per key column: its wanted values, a few on each side, compared one by
  // one, which costs less than a hash.
  std::vector<std::vector<size_t>> by_key_;
};

// Warns about a result row that a join dropped as equivalent to an earlier
// row of other text: its value `dropped` of `column`, on line `here` (shown
// around the value when `dropped` is a view into here.line), against the
// kept row's value `kept` on line `kept_line`. In memory and out of core
// alike.
void warn_merged_row(std::string_view kept, uint64_t kept_line, std::string_view dropped, const Place& here,
                     const Attributum& column, const std::string& source_name, Warnings& warnings);

// Passes the slips found in the rows of `table` to `warnings`, located in
// the input named `source_name`.
void report_row_slips(const RowSlips& slips, const InputTable& table, const std::string& source_name,
                      Warnings& warnings);

}  // namespace natjoin

// The checks for slips: of the join line, schema lines and row lines as they
// are parsed, and of the values of the rows that the join reads.
#include "slips.h"

#include <algorithm>
#include <cctype>

#include "error.h"
#include "normalize.h"
#include "values.h"

namespace natjoin {

namespace {

// True when `type` (normalised by tomor) says what it is read as: "int", or
// "char(N)" with an optional sign and whitespace around N, the word "char" in
// any case.
// How to write a type that is not int or char(N), as the user most likely
// meant it: a length in parentheses (varchar(20), char (20)) is text of that
// length; a name with "int" in it (INTEGER, bigint) is a number.
std::string type_advice(std::string_view type) {
  const size_t open = type.find('('), close = type.rfind(')');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    const std::string_view length = trim_spaces(type.substr(open + 1, close - open - 1));
    if (!length.empty() && length.size() <= 10 &&
        std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return "; for text of up to " + std::string(length) + " characters, write char(" + std::string(length) + ")";
  }
  std::string lower(type);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("int") != std::string::npos) return "; for a whole number, write int";
  return "; write int or char(N)";
}

bool is_plain_type(std::string_view type) {
  if (type == "int") return true;
  if (type.size() < 6 || type.back() != ')') return false;
  for (size_t i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(type[i])) != "char"[i]) return false;
  if (type[4] != '(') return false;
  std::string_view length = type.substr(5, type.size() - 6);
  while (!length.empty() && is_space_byte(length.front())) length.remove_prefix(1);
  while (!length.empty() && is_space_byte(length.back())) length.remove_suffix(1);
  if (!length.empty() && (length.front() == '-' || length.front() == '+')) length.remove_prefix(1);
  if (length.empty()) return false;
  for (char c : length)
    if (c < '0' || c > '9') return false;
  return true;
}

// Passes a warning located at `place` in the input named `source_name` to
// `warnings`, or only counts it when it would not be shown.
void warn_at(Warnings& warnings, Slip kind, const std::string& source_name, const Place& place,
             const std::string& message, std::string_view fragment) {
  if (!warnings.would_show(kind, place.number)) return warnings.count_unshown(kind, 1);
  Error located = located_message(source_name, place, message, fragment);
  warnings.warn(kind, place.number, located.what(), located.context());
}

// The edit distance of two names, letters compared without regard to case:
// the fewest letters inserted, deleted, replaced or swapped with the next
// one that turn one into the other; `most` + 1 when it is more than `most`.
// Only the band of the table within `most` of its diagonal is filled, so
// that it costs the names' length, not its square.
size_t edit_distance(std::string_view a, std::string_view b, size_t most) {
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > most) return most + 1;
  auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  };
  const size_t beyond = most + 1;
  // Three rows of the table of distances between prefixes; cells outside
  // the band count as beyond.
  std::vector<size_t> before(b.size() + 1, beyond), previous(b.size() + 1, beyond), current(b.size() + 1, beyond);
  for (size_t j = 0; j <= std::min(b.size(), most); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    const size_t from = i > most ? i - most : 0, to = std::min(b.size(), i + most);
    if (from > 0) current[from - 1] = beyond;
    size_t smallest = beyond;
    for (size_t j = from; j <= to; ++j) {
      size_t distance = i;  // from the empty prefix of b
      if (j > 0) {
        distance =
            std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
        if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
          distance = std::min(distance, before[j - 2] + 1);
      }
      current[j] = std::min(distance, beyond);
      smallest = std::min(smallest, current[j]);
    }
    if (to < b.size()) current[to + 1] = beyond;
    if (smallest > most) return beyond;
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return std::min(previous[b.size()], beyond);
}

// True when the first line, less spaces around it, starts with "join(" in
// any case: the five characters that the join line's reader skips.
bool starts_like_a_join_line(std::string_view trimmed) {
  constexpr std::string_view kStart = "join(";
  if (trimmed.size() < kStart.size()) return false;
  for (size_t i = 0; i < kStart.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(trimmed[i])) != kStart[i]) return false;
  return true;
}

}  // namespace

void SlipCheck::warn(Slip kind, const Place& place, const std::string& message, std::string_view fragment) {
  warn_at(warnings_, kind, reader_.source_name(), place, message, fragment);
}

void SlipCheck::join_line(const Join_kifejezes& expression) {
  join_place_ = reader_.place();
  join_names_ = expression.table_names;
  joined_.insert(join_names_.begin(), join_names_.end());
  std::string_view trimmed = trim_spaces(join_place_.line);
  if (!starts_like_a_join_line(trimmed)) {
    std::string names;
    for (const std::string& name : join_names_) names += (names.empty() ? "" : ", ") + quoted_excerpt(name);
    warn(Slip::not_a_join_line, join_place_,
         "the first line must be the join line, such as 'join(Emp, Dept)': this one is read as joining " + names, {});
  } else if (trimmed.size() > 5 && trimmed.back() != ')') {
    // The empty last name that this leaves is the same slip: warned once.
    if (join_names_.back().empty()) join_names_.pop_back();
    warn(Slip::join_line_end, join_place_,
         "the join line does not end with ')'; its last character " + quoted(trimmed.substr(trimmed.size() - 1)) +
             " is not read",
         trimmed.substr(trimmed.size() - 1));
  }
}

void SlipCheck::schema_line(std::string_view line, const Sema& schema) {
  const Place place = reader_.place();
  auto [first, fresh] = first_table_line_.emplace(schema.name, place.number);
  if (fresh && joined_.count(schema.name) > 0) {
    JoinedTable& joined = joined_tables_[schema.name];
    joined.line_number = place.number;
    joined.line = std::string(line);
    for (const Attributum* column : schema.attributes) joined.columns.push_back(column->name);
  }
  if (!fresh && joined_.count(schema.name) > 0) {
    warn(Slip::repeated_table, place,
         "a table named " + quoted_excerpt(schema.name) + " was already given on line " +
             std::to_string(first->second) + "; this one is never joined",
         {});
  }
  // The column list as the schema parser splits it (which accepted it): up
  // to the last ')', which ends the last item, and at every comma.
  size_t open = line.find('(');
  std::string items(open == std::string_view::npos ? line : line.substr(open + 1));
  items[items.rfind(')')] = ',';
  std::string_view rest = items;
  bool ended = false;
  std::vector<std::string_view> left_out;
  std::unordered_set<std::string> names;
  for (size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1)) {
    std::string_view item = trim_spaces(rest.substr(0, comma));
    if (ended || item.empty()) {
      if (ended && !item.empty()) left_out.push_back(item);
      ended = true;
      continue;
    }
    const Attributum column{std::string(item)};
    if (!names.insert(column.name).second) {
      warn(Slip::repeated_column, place,
           "column " + quoted_excerpt(column.name) + " is declared twice in table " + quoted_excerpt(schema.name) +
               "; the second one is echoed but never joined",
           item);
    }
    std::string text = tomor(std::string(item));
    size_t space = text.find(' ');
    std::string type = space == std::string::npos ? std::string() : tomor(text.substr(space));
    if (!is_plain_type(type)) {
      warn(Slip::unknown_type, place,
           "column " + quoted_excerpt(column.name) + " has type " + quoted_excerpt(type) +
               ", which is neither int nor char(N); it is read as " + column.tipus_nev() + type_advice(type),
           item);
    }
  }
  if (!left_out.empty()) {
    constexpr size_t kMostNamed = 5;
    std::string named;
    for (size_t i = 0; i < left_out.size() && i < kMostNamed; ++i)
      named += (i > 0 ? ", " : "") + quoted_excerpt(left_out[i]);
    if (left_out.size() > kMostNamed) named += " and " + std::to_string(left_out.size() - kMostNamed) + " more";
    warn(Slip::columns_left_out, place,
         "an empty column item ends the column list of table " + quoted_excerpt(schema.name) + "; " + named +
             (left_out.size() == 1 ? " is" : " are") + " left out",
         left_out.front());
  }
}

namespace {

// A name with its whitespace dropped and its letters in lower case: two names
// alike this way are most likely meant to be the same.
std::string loose_key(std::string_view name) {
  std::string key;
  for (char c : name)
    if (!is_space_byte(c)) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

void SlipCheck::check_row_line(std::string_view line, InputTable& table) {
  // A line of blanks is how a row of one empty value is written; in a table
  // of more columns, it is most likely meant to be empty.
  const bool blank = is_blank_line(line) && table.schema.attributes.size() > 1;
  if (!blank && !looks_like_a_schema_line(line)) return;
  const std::string_view name = trim_spaces(line.substr(0, line.find('(')));
  if (!blank) rows_like_schemas_.emplace(std::string(name), reader_.place().number);
  table.first_absorbed_row = std::min(table.first_absorbed_row, table.row_count);
  warn(Slip::table_as_rows, reader_.place(),
       blank ? "a line of blanks is read as a row of table " + quoted_excerpt(table.schema.name) +
                   "; only an empty line ends a table: delete the blanks"
             : "this line is read as a row of table " + quoted_excerpt(table.schema.name) +
                   ", though it looks like the schema line of table " + quoted_excerpt(name) +
                   ": an empty line must come before a table",
       {});
}

void SlipCheck::tables_done() {
  check_column_names();
  std::unordered_set<std::string_view> warned;
  // Tables in input order, the first of each loose key: what a name that no
  // table bears most likely means.
  std::vector<std::pair<uint64_t, std::string_view>> tables;
  std::unordered_map<std::string, std::string_view> by_loose_key;
  for (const std::string& name : join_names_) {
    if (first_table_line_.count(name) > 0 || !warned.insert(name).second) continue;
    if (!warnings_.would_show(Slip::missing_table, join_place_.number)) {
      warnings_.count_unshown(Slip::missing_table, 1);
      continue;
    }
    if (tables.empty()) {
      for (const auto& [table, line] : first_table_line_) tables.emplace_back(line, table);
      std::sort(tables.begin(), tables.end());
      for (const auto& table : tables) by_loose_key.emplace(loose_key(table.second), table.second);
    }
    if (auto row = rows_like_schemas_.find(name); row != rows_like_schemas_.end()) {
      warn(Slip::missing_table, join_place_,
           "no table named " + quoted_excerpt(name) + "; it is left out of the join (its schema line, line " +
               std::to_string(row->second) + ", is read as a row of the table before it)",
           name);
      continue;
    }
    std::string_view meant;
    if (auto alike = by_loose_key.find(loose_key(name)); alike != by_loose_key.end()) {
      meant = alike->second;
    } else {
      // A small edit: one letter for a short name, two for a longer one.
      const size_t most = name.size() >= 5 ? 2 : name.size() >= 3 ? 1 : 0;
      size_t nearest = most + 1;
      for (const auto& table : tables) {
        const size_t distance = edit_distance(name, table.second, most);
        if (distance < nearest) nearest = distance, meant = table.second;
      }
    }
    std::string hint = meant.empty() ? "" : " (did you mean " + quoted_excerpt(meant) + "?)";
    warn(Slip::missing_table, join_place_,
         "no table named " + quoted_excerpt(name) + "; it is left out of the join" + hint, name);
  }
}

namespace {

// True when two names differ in their digits alone, as numbered columns
// (a1, a2) that are meant to differ do.
bool differ_in_digits_only(std::string_view a, std::string_view b) {
  auto letters = [](std::string_view name) {
    std::string kept;
    for (char c : name)
      if (c < '0' || c > '9') kept += c;
    return kept;
  };
  return letters(a) == letters(b);
}

// A column name of one table alike to one of another's (`other`), `in_case`
// when they differ only in case; `near` empty when none is.
struct NearMiss {
  std::string_view near, other;
  bool in_case = false;
};

// The first of `columns` alike to a key of `right`. Comparing every pair of
// names is bounded: names alike but for case by a hash, and edits only
// between a few short names.
template <class Names>
NearMiss find_near_miss(const std::vector<std::string>& columns, const Names& right) {
  constexpr size_t kMostPairs = 4096, kLongestName = 64;
  std::unordered_map<std::string, std::string_view> by_loose_key;
  for (const auto& column : right) by_loose_key.emplace(loose_key(column.first), column.first);
  for (const std::string& column : columns) {
    if (auto alike = by_loose_key.find(loose_key(column)); alike != by_loose_key.end())
      return NearMiss{column, alike->second, true};
  }
  if (columns.size() * right.size() > kMostPairs) return {};
  for (const std::string& column : columns) {
    const size_t most = column.size() >= 5 ? 2 : column.size() >= 3 ? 1 : 0;
    if (most == 0 || column.size() > kLongestName) continue;
    for (const auto& candidate : right) {
      if (candidate.first.size() > kLongestName || differ_in_digits_only(column, candidate.first)) continue;
      if (edit_distance(column, candidate.first, most) <= most) return NearMiss{column, candidate.first, false};
    }
  }
  return {};
}

}  // namespace

void SlipCheck::check_column_names() {
  // The tables in join order, each join name that a table bears.
  std::vector<const std::pair<const std::string, JoinedTable>*> order;
  for (const std::string& name : join_names_)
    if (auto found = joined_tables_.find(name); found != joined_tables_.end()) order.push_back(&*found);
  if (order.size() < 2) return;
  // The right side of each join, nested to the right: the columns of the
  // tables after the left one, each with the table that holds it first.
  std::unordered_map<std::string_view, const std::pair<const std::string, JoinedTable>*> right;
  for (const std::string& column : order.back()->second.columns) right.emplace(column, order.back());
  for (size_t i = order.size() - 1; i-- > 0;) {
    const auto& left = *order[i];
    const bool shared = std::any_of(left.second.columns.begin(), left.second.columns.end(),
                                    [&](const std::string& column) { return right.count(column) > 0; });
    if (!shared && !left.second.columns.empty() && !right.empty()) {
      const NearMiss miss = find_near_miss(left.second.columns, right);
      if (!miss.near.empty()) warn_near_miss(left, miss.near, *right.at(miss.other), miss.other, miss.in_case);
    }
    for (const std::string& column : left.second.columns) right.emplace(column, &left);
  }
}

void SlipCheck::warn_near_miss(const std::pair<const std::string, JoinedTable>& one, std::string_view one_column,
                               const std::pair<const std::string, JoinedTable>& other, std::string_view other_column,
                               bool in_case) {
  // At the later of the two schema lines: the earlier one most likely sets
  // the spelling meant.
  const bool one_later = one.second.line_number > other.second.line_number;
  const auto& [later, earlier] = one_later ? std::pair(&one, &other) : std::pair(&other, &one);
  const std::string_view here = one_later ? one_column : other_column, there = one_later ? other_column : one_column;
  const std::string_view line = later->second.line;
  const size_t open = line.find('(');
  const size_t at = line.find(here, open == std::string_view::npos ? 0 : open);
  const std::string why = in_case ? " differ only in case" : " are spelt alike, yet not the same";
  warn(Slip::near_miss_column, Place{later->second.line_number, line},
       "column " + quoted_excerpt(here) + " of table " + quoted_excerpt(later->first) + " and column " +
           quoted_excerpt(there) + " of table " + quoted_excerpt(earlier->first) + " (line " +
           std::to_string(earlier->second.line_number) + ")" + why +
           ": the two share no column, so the join pairs every row of one with every row of the other; "
           "to join on it, write " +
           quoted_excerpt(there) + " here",
       at == std::string_view::npos ? std::string_view() : line.substr(at, here.size()));
}

bool is_blank_line(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

bool looks_like_a_schema_line(std::string_view line) {
  line = trim_spaces(line);
  const size_t open = line.find('(');
  if (open == std::string_view::npos || line.back() != ')' || line.find('\'') != std::string_view::npos) return false;
  const std::string_view name = trim_spaces(line.substr(0, open));
  if (name.empty() || name.find(',') != std::string_view::npos) return false;
  // Each column item a name and a type: two words at least.
  std::string_view items = line.substr(open + 1, line.size() - open - 2);
  for (;;) {
    const size_t comma = items.find(',');
    const std::string_view item = trim_spaces(items.substr(0, comma));
    if (item.empty() || item.find_first_of(" \t") == std::string_view::npos) return false;
    if (comma == std::string_view::npos) return true;
    items.remove_prefix(comma + 1);
  }
}

void RowSlips::add(std::vector<Found>& first, size_t& count, Found found) {
  ++count;
  if (first.size() < Warnings::kShownPerKind) first.push_back(found);
}

void RowSlips::add_odd_value(uint64_t row, std::string_view line, size_t column, std::string_view value) {
  std::vector<Found>& odd = odd_values[column];
  if (odd.size() >= kOddValues) return;
  for (const Found& found : odd)
    if (found.value == value) return;
  odd.push_back(Found{row, line, value, {}, 0});
}

void RowSlips::merge(RowSlips&& later) {
  for (const Found& found : later.widths) add(widths, width_count, found);
  width_count += later.width_count - later.widths.size();
  for (const Found& found : later.split_quotes) add(split_quotes, split_quote_count, found);
  split_quote_count += later.split_quote_count - later.split_quotes.size();
  for (const Found& found : later.open_quotes) add(open_quotes, open_quote_count, found);
  open_quote_count += later.open_quote_count - later.open_quotes.size();
  for (size_t column = 0; column < first_unquoted.size(); ++column) {
    const Found& found = later.first_unquoted[column];
    if (found.row != kNone) add_unquoted(found.row, found.line, column, found.value);
    const Found& cut = later.first_cut_number[column];
    if (cut.row != kNone) add_cut_number(cut.row, cut.line, column, cut.value);
  }
  for (size_t column = 0; column < odd_values.size(); ++column)
    for (const Found& found : later.odd_values[column]) add_odd_value(found.row, found.line, column, found.value);
}

namespace {

// `value` without the double quotes around it, if it has them: text is
// quoted with single quotes, and the advice must not keep the double ones.
std::string_view without_double_quotes(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
  return value;
}

// "'a', 'b' and 2 more": the names of the columns at `from` to `to` of `schema`.
std::string column_names(const Sema& schema, size_t from, size_t to) {
  constexpr size_t kMostNamed = 3;
  std::string names;
  for (size_t i = from; i < to && i < from + kMostNamed; ++i)
    names += (i > from ? ", " : "") + quoted_excerpt(schema.attributes[i]->name);
  if (to - from > kMostNamed) names += " and " + std::to_string(to - from - kMostNamed) + " more";
  return names;
}

std::string width_message(const Sema& schema, size_t values) {
  const size_t columns = schema.attributes.size();
  std::string message = "a row of table " + quoted_excerpt(schema.name) + " has " + std::to_string(values) +
                        (values == 1 ? " value" : " values") + " for its " + std::to_string(columns) +
                        (columns == 1 ? " column; " : " columns; ");
  if (values > columns) {
    const size_t extra = values - columns;
    return message + (extra == 1 ? "the last value is" : "the last " + std::to_string(extra) + " values are") +
           " echoed but never joined";
  }
  return message + (columns - values == 1 ? "column " : "columns ") + column_names(schema, values, columns) +
         (columns - values == 1 ? " is" : " are") + " left empty";
}

// A value that opens a quote and does not end with one: what it is read
// as, and how to write the text it most likely means.
std::string open_quote_message(std::string_view value) {
  const size_t closing = value.rfind('\'');
  if (closing == 0) {
    return "the quote that opens " + excerpt(value) +
           " is never closed, so the value is other text than the one meant: it orders and joins as " + excerpt(value) +
           " with its quote; close it: " + excerpt(std::string(value) + "'");
  }
  return "the value " + excerpt(value) + " goes on after its closing quote, so it is other text than " +
         excerpt(value.substr(0, closing + 1)) +
         ": it orders and joins as written; delete what follows the quote: " + excerpt(value.substr(0, closing + 1));
}

}  // namespace

void report_row_slips(const RowSlips& slips, const InputTable& table, const std::string& source_name,
                      Warnings& warnings) {
  const Sema& schema = table.schema;
  auto place = [&](const RowSlips::Found& found) { return Place{table.first_row_line + found.row, found.line}; };
  for (const RowSlips::Found& found : slips.widths)
    warn_at(warnings, Slip::row_width, source_name, place(found), width_message(schema, found.values), {});
  warnings.count_unshown(Slip::row_width, slips.width_count - slips.widths.size());
  for (const RowSlips::Found& found : slips.split_quotes) {
    const std::string_view whole(found.value.data(), static_cast<size_t>(found.next_value.data() +
                                                                         found.next_value.size() - found.value.data()));
    const size_t commas = static_cast<size_t>(std::count(whole.begin(), whole.end(), ','));
    const std::string what =
        commas == 1 ? "the comma in " + excerpt(whole) + " splits it into two values, \"" + excerpt(found.value) +
                          "\" and \"" + excerpt(found.next_value) + "\""
                    : "the commas in " + excerpt(whole) + " split it into " + std::to_string(commas + 1) + " values";
    warn_at(warnings, Slip::split_quote, source_name, place(found),
            what + ": a comma always separates values, even between quotes", found.value);
  }
  warnings.count_unshown(Slip::split_quote, slips.split_quote_count - slips.split_quotes.size());
  for (const RowSlips::Found& found : slips.open_quotes)
    warn_at(warnings, Slip::open_quote, source_name, place(found), open_quote_message(found.value), found.value);
  warnings.count_unshown(Slip::open_quote, slips.open_quote_count - slips.open_quotes.size());
  for (size_t column = 0; column < slips.first_cut_number.size(); ++column) {
    const RowSlips::Found& found = slips.first_cut_number[column];
    if (found.row == RowSlips::kNone) continue;
    const std::string_view value = found.value;
    std::string_view digits = value.substr(0, value.find_first_not_of("0123456789"));
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
    warn_at(warnings, Slip::cut_number, source_name, place(found),
            "column " + quoted_excerpt(schema.attributes[column]->name) + " of table " + quoted_excerpt(schema.name) +
                " holds " + excerpt(value) + ", which orders as the number " + std::string(digits) +
                ", since a number ends before its first character that is not a digit: values that start "
                "with the same number count as the same; to order it as text, write " +
                quoted_excerpt(value),
            value);
  }
  for (size_t column = 0; column < slips.first_unquoted.size(); ++column) {
    const RowSlips::Found& found = slips.first_unquoted[column];
    if (found.row == RowSlips::kNone) continue;
    const std::string where =
        "column " + quoted_excerpt(schema.attributes[column]->name) + " of table " + quoted_excerpt(schema.name);
    // A quote after blanks that the value keeps (a tab): the value is no text.
    const std::string_view value = found.value;
    const bool quote_after_blanks =
        value.substr(std::min(value.size(), value.find_first_not_of(" \t\v\f\r"))).starts_with('\'');
    warn_at(warnings, Slip::unquoted_text, source_name, place(found),
            quote_after_blanks
                ? where + " holds " + quoted_excerpt(value) +
                      ", which orders as the number 0, not as text: a value is text only when its first character "
                      "is a quote; remove what stands before the quote"
                : where + " holds the unquoted text " + excerpt(value) +
                      ", which orders as the number 0, as does any value that does not start with a number; "
                      "to order it as text, write " +
                      quoted_excerpt(without_double_quotes(value)),
            value);
  }
}

std::string plain_number(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
  bool negative = false;
  if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  if (value.empty()) return {};
  for (char c : value)
    if (c < '0' || c > '9') return {};
  value.remove_prefix(std::min(value.find_first_not_of('0'), value.size()));
  if (value.empty()) return "0";
  return (negative ? "-" : "") + std::string(value);
}

std::vector<bool> keep_odd_values(const RowSlips& slips, const InputTable& table, OddValues& into) {
  into.table = table.schema.name;
  std::unordered_set<std::string_view> names;
  std::vector<bool> wanted(table.schema.attributes.size(), false);
  // One copy of each line, shared by the values found in it.
  std::unordered_map<const char*, std::shared_ptr<const std::string>> lines;
  size_t column = 0;
  for (size_t position = 0; position < table.schema.attributes.size() && column < OddValues::kMostColumns; ++position) {
    if (!names.insert(table.schema.attributes[position]->name).second) continue;
    if (into.columns.size() <= column) into.columns.resize(column + 1);
    std::vector<OddValue>& kept = into.columns[column++];
    for (const RowSlips::Found& found : slips.odd_values[position]) {
      if (kept.size() >= RowSlips::kOddValues) break;
      if (std::any_of(kept.begin(), kept.end(), [&](const OddValue& odd) { return odd.value == found.value; }))
        continue;
      std::shared_ptr<const std::string>& line = lines[found.line.data()];
      if (!line) line = std::make_shared<const std::string>(found.line);
      kept.push_back(OddValue{std::string(found.value), table.first_row_line + found.row, line});
    }
    wanted[position] = kept.size() < RowSlips::kOddValues;
  }
  return wanted;
}

std::vector<std::array<size_t, 2>> SpellingCheck::add_keys(const std::vector<const Attributum*>& left,
                                                           const std::vector<const Attributum*>& right,
                                                           const OddValues* left_odd, const OddValues* right_odd) {
  std::vector<std::array<size_t, 2>> keys;
  std::unordered_map<std::string_view, size_t> right_at;
  for (size_t r = 0; r < right.size(); ++r) right_at.emplace(right[r]->name, r);
  const OddValues* odd[2] = {left_odd, right_odd};
  for (size_t l = 0; l < left.size(); ++l) {
    const auto found = right_at.find(left[l]->name);
    if (found == right_at.end()) continue;
    keys.push_back({l, found->second});
    for (size_t side = 0; side < 2; ++side)
      if (odd[side] != nullptr && keys.back()[side] < odd[side]->columns.size())
        add(side, keys.size() - 1, odd[side]->columns[keys.back()[side]], left[l]->name);
  }
  return keys;
}

void SpellingCheck::add(size_t side, size_t key, const std::vector<OddValue>& odd, std::string_view name) {
  for (const OddValue& value : odd) {
    if (by_key_.size() <= key) by_key_.resize(key + 1);
    by_key_[key].push_back(wanted_.size());
    wanted_.push_back(Wanted{side, key, &value, plain_number(value.value), std::string(name), false, {}, {}});
    std::vector<bool>& other = looked_for_[1 - side];
    if (other.size() <= key) other.resize(key + 1, false);
    other[key] = true;
  }
}

namespace {

// Whether `row` sorts before `other`, rows of the same columns, as a
// result's rows are ordered: column by column, by compare_values.
bool sorts_before(const std::vector<std::string_view>& row, const std::vector<std::string>& other) {
  for (size_t c = 0; c < row.size() && c < other.size(); ++c)
    if (const int order = compare_values(row[c], other[c]); order != 0) return order < 0;
  return false;
}

}  // namespace

template <typename SpeltOtherwise>
void SpellingCheck::look(size_t side, size_t key, std::string_view value, SpeltOtherwise&& spelt_otherwise) {
  // The plain form only of a value that may spell a number.
  const char first = value.empty() ? ' ' : value.front();
  const bool may_be_a_number = (first >= '0' && first <= '9') || first == '-' || first == '+' || first == '\'';
  std::string plain;
  bool plain_known = false;
  for (const size_t index : by_key_[key]) {
    Wanted& wanted = wanted_[index];
    if (wanted.side == side || wanted.as_written) continue;
    if (value == wanted.odd->value) {
      wanted.as_written = true;
    } else if (may_be_a_number) {
      if (!plain_known) plain = plain_number(value), plain_known = true;
      if (plain == wanted.plain) spelt_otherwise(wanted);
    }
  }
}

void SpellingCheck::see(size_t side, size_t key, std::string_view value) {
  look(side, key, value, [&](Wanted& wanted) {
    if (wanted.otherwise.empty()) wanted.otherwise = std::string(value);
  });
}

void SpellingCheck::see_unordered(size_t side, size_t key, std::string_view value,
                                  const std::vector<std::string_view>& row) {
  look(side, key, value, [&](Wanted& wanted) {
    if (!wanted.otherwise.empty() && !sorts_before(row, wanted.otherwise_row)) return;
    wanted.otherwise = std::string(value);
    wanted.otherwise_row.assign(row.begin(), row.end());
  });
}

void SpellingCheck::report(const std::string& source_name, Warnings& warnings) const {
  for (const Wanted& wanted : wanted_) {
    if (wanted.as_written || wanted.otherwise.empty()) continue;
    const OddValue& odd = *wanted.odd;
    const Place place{odd.line_number, *odd.line};
    const bool one_quoted = (odd.value.front() == '\'') != (wanted.otherwise.front() == '\'');
    warn_at(warnings, Slip::other_spelling, source_name, place,
            "column " + quoted_excerpt(wanted.name) + " holds " + excerpt(odd.value) + " here and " +
                excerpt(wanted.otherwise) + " in the table it is joined with: the same number, " +
                (one_quoted ? "quoted on one side only" : "written otherwise") +
                "; values join only when their text is the same, so this row finds no partner: write " +
                excerpt(wanted.otherwise),
            std::string_view(odd.value));
  }
}

namespace {

// Why two unquoted values of other text are equivalent, and how to keep
// them apart: quote the one that is text, or else the one that is not empty.
std::string why_equivalent(std::string_view kept, std::string_view dropped) {
  const bool text = is_unquoted_text(kept) || is_unquoted_text(dropped);
  const std::string_view to_quote = is_unquoted_text(dropped) || (!text && !dropped.empty()) ? dropped : kept;
  const std::string reason = text || kept.empty() || dropped.empty()
                                 ? "which both order as the number 0, as does any value that is empty or does not "
                                   "start with a number"
                                 : "which are the same number";
  return reason + "; to keep them apart, write text between single quotes, such as " + quoted_excerpt(to_quote);
}

}  // namespace

void warn_merged_row(std::string_view kept, uint64_t kept_line, std::string_view dropped, const Place& here,
                     const Attributum& column, const std::string& source_name, Warnings& warnings) {
  const Error located = located_message(
      source_name, here,
      "a result row from this line is dropped as the same as an earlier one: column " + quoted_excerpt(column.name) +
          " holds " + quoted_excerpt(dropped) + " here and " + quoted_excerpt(kept) + " on line " +
          std::to_string(kept_line) + ", " + why_equivalent(kept, dropped),
      dropped);
  warnings.warn(Slip::merged_rows, here.number, located.what(), located.context());
}

}  // namespace natjoin

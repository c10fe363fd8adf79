// The checks for slips in the join line and the schema lines.
#include "slips.h"

#include <cctype>

#include "error.h"
#include "normalize.h"

namespace natjoin {

namespace {

// True when `type` (normalised by tomor) says what it is read as: "int", or
// "char(N)" with an optional sign and whitespace around N, the word "char" in
// any case.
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

}  // namespace

void SlipCheck::warn(Slip kind, const Place& place, const std::string& message, std::string_view fragment) {
  if (!warnings_.would_show(kind)) return warnings_.warn(kind, {});  // counted only
  Error located = reader_.message_at(place, message, fragment);
  warnings_.warn(kind, located.what(), located.context());
}

void SlipCheck::join_line(const Join_kifejezes& expression) {
  join_place_ = reader_.place();
  join_names_ = expression.table_names;
  joined_.insert(join_names_.begin(), join_names_.end());
  std::string_view trimmed = trim_spaces(join_place_.line);
  if (!trimmed.empty() && trimmed.back() != ')') {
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
               ", which is neither int nor char(N); it is read as " + column.tipus_nev(),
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

void SlipCheck::tables_done() {
  std::unordered_set<std::string_view> warned;
  std::unordered_map<std::string, const std::pair<const std::string, uint64_t>*> by_loose_key;
  for (const std::string& name : join_names_) {
    if (first_table_line_.count(name) > 0 || !warned.insert(name).second) continue;
    if (by_loose_key.empty()) {
      for (const auto& table : first_table_line_) {  // the first table of a key, in input order
        auto [held, fresh] = by_loose_key.emplace(loose_key(table.first), &table);
        if (!fresh && table.second < held->second->second) held->second = &table;
      }
    }
    auto alike = by_loose_key.find(loose_key(name));
    std::string hint =
        alike == by_loose_key.end() ? "" : " (a table is named " + quoted_excerpt(alike->second->first) + ")";
    warn(Slip::missing_table, join_place_,
         "no table named " + quoted_excerpt(name) + "; it is left out of the join" + hint, name);
  }
}

}  // namespace natjoin

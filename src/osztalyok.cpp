// Parsers, printers and comparisons of the data model, and the
// straightforward natural join.
#include "osztalyok.h"

#include <ostream>

#include "input_grammar.h"
#include "normalize.h"
#include "values.h"

namespace natjoin {

namespace {

// Sorted insertion without duplicates, as both attributumot_hozzaad and
// sort_hozzaad do it: puts `x` in its place in `list` by `less` on the
// elements pointed to, or drops it when an equivalent element is held.
// REQUIRES: `list` is in strictly ascending order.
template <typename List, typename Item, typename Less>
void insert_sorted(List& list, Item x, Less less) {
  // The empty test comes first because back() needs an element. Items that arrive in ascending
  // order are appended here without a search.
  if (list.empty() || less(*list.back(), *x)) {
    list.push_back(std::move(x));
  } else if (less(*x, *list.front())) {
    list.insert(list.begin(), std::move(x));
  } else {
    // Looks for the gap whose neighbours lie strictly on either side of `x`. An equivalent element
    // fits no gap: with 1, 3, 5 held and `x` 3, the test 3 < 3 fails at both gaps, so the loop
    // runs out and `x` is dropped.
    for (size_t i = 1; i < list.size(); ++i) {
      if (less(*list[i - 1], *x) && less(*x, *list[i])) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), std::move(x));
        return;
      }
    }
  }
}

}  // namespace

// ---- Tipus and Attributum -------------------------------------------------

Tipus::Tipus(const std::string& text) {
  // The member defaults already describe int: is_int true, length 0.
  if (text == "int") return;
  if (text.empty()) throw Error("no type");
  // Naming the types there are saves a trip to the manual for the common
  // slip of writing INT.
  if (text.size() < 5) throw Error("an unknown type " + quoted_excerpt(text) + "; the types are int and char(N)");
  is_int = false;
  std::string_view span = std::string_view(text).substr(5);
  // Drops the last character unexamined: "char(10)" leaves "10)", then "10". A text of exactly
  // five characters leaves nothing to drop.
  span.remove_suffix(span.empty() ? 0 : 1);
  IntegerText number = read_integer(span);
  const std::string_view limit = number.negative ? "2147483648" : "2147483647";
  // The range is checked on the digits as text, before any arithmetic: more digits than the limit
  // are too many, and among equally many, text order is numeric order. At most ten digits pass, so
  // the 64-bit sum below cannot overflow.
  if (number.digits.size() > limit.size() || (number.digits.size() == limit.size() && number.digits > limit))
    throw Error("a length out of range in " + quoted_excerpt(text));
  int64_t magnitude = 0;
  for (char digit : number.digits) magnitude = magnitude * 10 + (digit - '0');
  // Negating in 64 bits lets -2147483648 through, whose magnitude does not fit 32 signed bits.
  length = static_cast<int32_t>(number.negative ? -magnitude : magnitude);
}

Attributum::Attributum(const std::string& declaration) {
  std::string text = tomor(declaration);
  const std::string as_written(trim_spaces(declaration));
  if (text.empty()) throw Error("empty column declaration " + quoted_excerpt(declaration), as_written);
  size_t space = text.find(' ');
  name = text.substr(0, space);
  try {
    // The rest still begins with the space found, which this second tomor removes. Without a space
    // Tipus gets the empty text, and its "no type" completes the message "column ... has no type"
    // below.
    type = Tipus(tomor(space == std::string::npos ? std::string() : text.substr(space)));
  } catch (const Error& e) {
    throw Error("column " + quoted_excerpt(name) + " has " + e.what(), as_written);
  }
}

// Prints the length as parsed, not as declared: char(007) comes out as char(7).
std::string Attributum::tipus_nev() const {
  return type.int_e() ? "int" : "char(" + std::to_string(type.meret()) + ")";
}

// Types play no part, so `id int` and `id char(5)` are the same column to a join.
bool operator==(const Attributum& left, const Attributum& right) { return left.name == right.name; }

// std::string compares bytes as unsigned char, a prefix first.
bool operator<(const Attributum& left, const Attributum& right) { return left.name < right.name; }

std::ostream& operator<<(std::ostream& out, const Attributum& attribute) {
  return out << attribute.name << ' ' << attribute.tipus_nev();
}

// ---- Sema -----------------------------------------------------------------

Sema::Sema(const std::string& line, AttributeStore& store) {
  size_t open = line.find('(');
  name = tomor(line.substr(0, open));
  std::string rest = open == std::string::npos ? line : line.substr(open + 1);
  size_t close = rest.rfind(')');
  if (close == std::string::npos) {
    // With neither parenthesis the line is no schema line at all; with only the "(" it is an
    // unclosed one, hence two messages.
    if (open == std::string::npos)
      throw Error("expected a schema line such as 'Emp(id int, name char(10))', found " + quoted_excerpt(line));
    throw Error("schema line has no closing ')'", rest);
  }
  // Turns the closing ")" into a comma, so that the last item ends like the others: "id int, name
  // char(10))" becomes "id int, name char(10),". `items` views `rest`, which must not change from
  // here on.
  rest[close] = ',';
  std::string_view items = rest;
  for (size_t comma; (comma = items.find(',')) != std::string_view::npos; items.remove_prefix(comma + 1)) {
    std::string_view item = items.substr(0, comma);
    if (trim_spaces(item).empty()) break;
    // Appending to a deque leaves its elements where they are, so the pointers taken earlier stay
    // valid.
    attributes.push_back(&store.emplace_back(std::string(item)));
  }
}

bool Sema::attributuma_e(const Attributum& x) const {
  for (const auto& attribute : attributes)
    if (*attribute == x) return true;
  return false;
}

int Sema::hanyadik_attributum(const Attributum& x) const {
  int position = 0;
  for (const auto& attribute : attributes) {
    if (*attribute == x) break;
    ++position;
  }
  return position;
}

void Sema::attributumot_hozzaad(const Attributum* x) {
  // A parsed schema keeps its columns as declared, so it may break the order needed here; join
  // starts from an empty list instead.
  insert_sorted(attributes, x, [](const Attributum& a, const Attributum& b) { return a < b; });
}

std::string schema_line(std::string_view name, const std::vector<const Attributum*>& attributes) {
  std::string line(name);
  line += '(';
  const char* separator = "";
  for (const Attributum* attribute : attributes) {
    line += separator;
    line += attribute->name;
    line += ' ';
    line += attribute->tipus_nev();
    separator = ", ";
  }
  return line + ')';
}

std::ostream& operator<<(std::ostream& out, const Sema& schema) {
  return out << schema_line(schema.name, schema.attributes) << '\n';
}

// ---- Sor ------------------------------------------------------------------

Sor::Sor(const std::string& text) {
  for_each_value(text, [this](std::string_view value) { values.emplace_back(value); });
}

std::string Sor::operator[](int index) const {
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (index < 0 || static_cast<size_t>(index) >= values.size()) return {};
  return values[static_cast<size_t>(index)];
}

bool operator<(const Sor& left, const Sor& right) {
  for (size_t i = 0; i < left.values.size(); ++i) {
    int c = compare_values(left.values[i], right[static_cast<int>(i)]);
    if (c != 0) return c < 0;
  }
  // Equivalent rows give false both ways round, which is how insert_sorted recognises a duplicate.
  return false;
}

std::ostream& operator<<(std::ostream& out, const Sor& row) {
  const char* separator = "";
  for (const auto& value : row.values) {
    out << separator << value;
    separator = ",";
  }
  return out << '\n';
}

// ---- Tabla and Adatbazis --------------------------------------------------

void Tabla::sort_hozzaad(std::unique_ptr<Sor> x) {
  insert_sorted(rows, std::move(x), [](const Sor& a, const Sor& b) { return a < b; });
}

std::ostream& operator<<(std::ostream& out, const Tabla& table) {
  out << table.schema;
  for (const auto& row : table.rows) out << *row;
  return out;
}

Tabla::Tabla(LineReader& input) {
  // Rows are kept as read, unsorted and with duplicates; only a join's result goes through
  // sort_hozzaad.
  read_table_block(
      input, [&](std::string_view line) { schema = input.located([&] { return Sema(std::string(line), declared); }); },
      [&](std::string_view line) { rows.push_back(std::make_unique<Sor>(std::string(line))); });
}

Adatbazis::Adatbazis(LineReader& input) {
  while (input.skip_empty_lines()) tables.push_back(std::make_unique<Tabla>(input));
}

std::ostream& operator<<(std::ostream& out, const Adatbazis& database) {
  const char* separator = "";
  for (const auto& table : database.tables) {
    out << separator << *table;
    // A table's output already ends its last line, so one more line end makes the empty line.
    separator = "\n";
  }
  return out;
}

// ---- Join_kifejezes -------------------------------------------------------

Join_kifejezes::Join_kifejezes(const std::string& line) {
  std::string_view trimmed = trim_spaces(line);
  if (trimmed.size() < 5) {
    throw Error("expected a join line such as 'join(Emp, Dept)', found " +
                (trimmed.empty() ? std::string("an empty line") : quoted_excerpt(trimmed)));
  }
  // Cuts "join(" and the last character: "join(Emp, Dept)" has 15, so 9 are taken from position 5,
  // "Emp, Dept". With exactly five, size() - 6 would wrap around, hence the 0.
  std::string_view names = trimmed.substr(5, trimmed.size() == 5 ? 0 : trimmed.size() - 6);
  for (;;) {
    size_t comma = names.find(',');
    // Runs at least once, so "join()" gives one empty name.
    table_names.emplace_back(trim_spaces(names.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
}

std::ostream& operator<<(std::ostream& out, const Join_kifejezes& expression) {
  out << "join(";
  const char* separator = "";
  for (const auto& name : expression.table_names) {
    out << separator << name;
    separator = ",";
  }
  return out << ')';
}

// ---- RelaciosAlgebra ------------------------------------------------------

namespace {

Sema result_schema() {
  Sema schema;
  schema.name = "result";
  return schema;
}

}  // namespace

std::unique_ptr<Tabla> RelaciosAlgebra::Kiertekel(const Join_kifejezes& expression, const Adatbazis& database) const {
  std::vector<const Tabla*> named;
  for (const auto& name : expression.table_names) {
    for (const auto& table : database.tables) {
      if (table->nev() == name) {
        // A name written twice lists the same table twice. The pointer does not own it.
        named.push_back(table.get());
        break;
      }
    }
  }
  return join(std::move(named));
}

std::unique_ptr<Tabla> RelaciosAlgebra::join(std::vector<const Tabla*> tables) const {
  if (tables.empty()) return std::make_unique<Tabla>(result_schema());
  // The self-join still sorts rows and columns and drops equivalent rows.
  if (tables.size() == 1) return join(*tables[0], *tables[0]);
  // Nested to the right, innermost first, without recursing once per table.
  std::unique_ptr<Tabla> result = join(*tables[tables.size() - 2], *tables.back());
  // Of four tables, 2 and 3 are joined above, then `i` is 1 and 0; of two, the body never runs.
  // The replaced result can go, since the new schema lists attributes that the input tables own.
  for (size_t i = tables.size() - 2; i-- > 0;) result = join(*tables[i], *result);
  return result;
}

std::unique_ptr<Tabla> RelaciosAlgebra::join(const Tabla& left, const Tabla& right) const {
  Sema schema = result_schema();
  // The left relation goes first, so a column in both keeps the left's declaration and type.
  for (const Attributum* attribute : left.schema.attributes) schema.attributumot_hozzaad(attribute);
  for (const Attributum* attribute : right.schema.attributes) schema.attributumot_hozzaad(attribute);

  // Where each result column comes from: its position in each input, or -1.
  struct Positions {
    int left, right;
  };
  std::vector<Positions> sources;
  for (const Attributum* attribute : schema.attributes) {
    // Left (id, name) and right (id, dept) give the columns dept, id, name with {-1, 1}, {0, 0},
    // {1, -1}. Rows "1,Bob" and "1,HR" then make "HR,1,Bob".
    sources.push_back({left.schema.attributuma_e(*attribute) ? left.schema.hanyadik_attributum(*attribute) : -1,
                       right.schema.attributuma_e(*attribute) ? right.schema.hanyadik_attributum(*attribute) : -1});
  }

  auto result = std::make_unique<Tabla>(schema);
  // The loop order decides which of several equivalent rows is generated first, and so which text
  // the result keeps.
  for (const auto& l : left.rows) {
    for (const auto& r : right.rows) {
      std::string text;
      bool match = true;
      for (const Positions& source : sources) {
        std::string value = source.left >= 0 ? (*l)[source.left] : (*r)[source.right];
        // Keys match by exact text, not by compare_values: 7 and 07 do not join, though they sort
        // as equivalent.
        if (source.left >= 0 && source.right >= 0 && value != (*r)[source.right]) {
          match = false;
          break;
        }
        text += value;
        text += ',';
      }
      if (!match) continue;
      // Removes the comma after the last value, which Sor would split into an extra empty one.
      // Without columns there is none to remove.
      if (!text.empty()) text.pop_back();
      result->sort_hozzaad(std::make_unique<Sor>(text));
    }
  }
  return result;
}

}  // namespace natjoin

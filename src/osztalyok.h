// The reference: the relational data model (column types, attributes,
// schemas, rows, tables, the database) and the join expression, each parsed
// from its text form and written back by a free operator<<; and
// RelaciosAlgebra, the straightforward natural join. The fast stages (parse,
// join, order, write) must give its output byte for byte; the differential
// test and fuzzer compare the two (reference.h).
//
// Ownership: the database owns its tables; a table owns its rows, its schema
// (by value) and the attributes that its schema line declares (in an
// AttributeStore). A schema lists attributes by plain pointer without owning
// them; copies of a schema, and the schemas of join results, list the very
// same attribute objects. So the table that declared an attribute must
// outlive every schema that lists it.
//
// Glossary. The model keeps the names of the original design, which the rest
// of the code speaks of in English:
//   Tipus           a column type: int, or char(N)
//   Attributum      a column: a name and a type
//   Sema            a schema: a table's name and its columns
//   Sor             a row: its values
//   Tabla           a table: a schema and its rows
//   Adatbazis       the database: the tables of the input, in input order
//   Join_kifejezes  the join expression: the names on the join line
//   RelaciosAlgebra the straightforward natural join (Kiertekel: evaluate)
//   tomor           whitespace trimmed at both ends, inner runs shrunk to one
//   lenyeg          spaces trimmed at both ends
//   ..._hozzaad     adds (attributumot_hozzaad: a column, sort_hozzaad: a row,
//                   each by sorted insertion, an equivalent one dropped)
//   ..._e           a question: "is it?" (int_e: is the type int?)
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "line_reader.h"

namespace natjoin {

// A declared column type: "int", or a character type with a declared length.
class Tipus {
 public:
  Tipus() = default;
  // Parses a type text already normalised by tomor. "int" (exactly) is the
  // int type; any other text of five or more characters is a character type
  // whose length is read, atoi-style, from the characters between its fifth
  // and its last. Throws Error for a shorter text and for a length outside
  // the 32-bit signed range.
  explicit Tipus(const std::string& text);

  bool int_e() const { return is_int; }
  int meret() const { return length; }

  bool is_int = true;
  int32_t length = 0;  // meaningful for a character type only
};

// One column declaration: a name and a type. Never changed once built.
class Attributum {
 public:
  // Parses "NAME TYPE" with free whitespace around both. The name runs up to
  // the first space character after tomor; the rest is the type text. Throws
  // Error when there is no name or the type is not well formed.
  explicit Attributum(const std::string& declaration);

  // "int" or "char(N)".
  std::string tipus_nev() const;

  std::string name;
  Tipus type;
};

// Equality and order look at the names only, compared as unsigned bytes.
bool operator==(const Attributum& left, const Attributum& right);
bool operator<(const Attributum& left, const Attributum& right);
// Writes "NAME TYPE", no line end.
std::ostream& operator<<(std::ostream& out, const Attributum& attribute);

// The owner of attributes: they stay at their addresses as long as it lives.
using AttributeStore = std::deque<Attributum>;

// A table name and its ordered list of columns, which it does not own: they
// outlive it. Copies list the same attribute objects.
class Sema {
 public:
  Sema() = default;
  // Parses "NAME(DECL, DECL, ...)"; the attributes it declares go to `store`.
  // The list closes at the last ")" of the line; an empty or all-space item
  // ends it early. Throws Error when the text after the first "(" (the whole
  // line if there is none) has no ")", or when a declaration is not well
  // formed.
  Sema(const std::string& line, AttributeStore& store);

  // True iff some listed attribute has the name of `x`.
  bool attributuma_e(const Attributum& x) const;
  // The 0-based position of the first listed attribute named as `x`, or the
  // number of attributes when there is none.
  int hanyadik_attributum(const Attributum& x) const;
  // Sorted insertion by name. REQUIRES: the list is in strictly ascending
  // name order. Leaves `x` out when an attribute of its name is listed.
  void attributumot_hozzaad(const Attributum* x);
  std::string nev() const { return name; }

  std::string name;
  std::vector<const Attributum*> attributes;
};

// The schema line "NAME(DECL, DECL)" of a name and a list of attributes,
// without a line end.
std::string schema_line(std::string_view name, const std::vector<const Attributum*>& attributes);
// Writes schema_line() and a line end.
std::ostream& operator<<(std::ostream& out, const Sema& schema);

// One row: its values, in the order of the row text. Never changed once built.
class Sor {
 public:
  // Splits at every comma and trims spaces from each value.
  explicit Sor(const std::string& text);

  // A copy of the value at `index`, or the empty text past either end.
  std::string operator[](int index) const;

  std::vector<std::string> values;
};

// True when the first field that does not compare equivalent
// (compare_values) sorts the left row first. A value missing from the right
// row reads as empty.
bool operator<(const Sor& left, const Sor& right);
// Writes the values joined by "," and a line end.
std::ostream& operator<<(std::ostream& out, const Sor& row);

// A schema and the rows it owns.
class Tabla {
 public:
  // Reads one table block (read_table_block, input_grammar.h): its schema line and
  // its rows, in input order; the table owns the attributes its schema line
  // declares. At the end of the input the table stays empty: no name, no
  // attributes, no rows. Throws Error, located at the schema line, for a
  // malformed schema line.
  explicit Tabla(LineReader& input);
  // A table with a copy of `schema` and no rows. The attributes that
  // `schema` lists outlive the table.
  explicit Tabla(Sema table_schema) : schema(std::move(table_schema)) {}

  std::string nev() const { return schema.nev(); }
  // Sorted insertion of `x`. REQUIRES: the rows are in strictly ascending
  // order, as they are when every row came in through this operation. Drops
  // `x` when an equivalent row is held.
  void sort_hozzaad(std::unique_ptr<Sor> x);

  Sema schema;
  std::vector<std::unique_ptr<Sor>> rows;
  AttributeStore declared;  // the attributes of a table read from its text
};

// Writes the schema line, then one line per row.
std::ostream& operator<<(std::ostream& out, const Tabla& table);

// All tables of the input, in input order.
class Adatbazis {
 public:
  // Reads tables up to the end of `input`; empty lines at the end make no
  // table. Throws Error, located at the schema line, for a malformed schema
  // line.
  explicit Adatbazis(LineReader& input);

  std::vector<std::unique_ptr<Tabla>> tables;
};

// Writes each table, with an empty line between two tables.
std::ostream& operator<<(std::ostream& out, const Adatbazis& database);

// The join line: the names of the tables to join, in the order written.
class Join_kifejezes {
 public:
  // Parses "join(NAME, NAME, ...)". The first five characters and the last one
  // of the space-trimmed line are not examined. Throws Error when the trimmed
  // line has fewer than five characters.
  explicit Join_kifejezes(const std::string& line);

  std::vector<std::string> table_names;
};

// Writes "join(NAME,NAME)", no line end.
std::ostream& operator<<(std::ostream& out, const Join_kifejezes& expression);

// The straightforward natural join: every pair of rows, every result row put
// in place by sort_hozzaad.
class RelaciosAlgebra {
 public:
  // The natural join of the tables that `expression` names (the first table
  // of each name; names without a table are skipped). When no name matches,
  // the table "result()" with no rows.
  std::unique_ptr<Tabla> Kiertekel(const Join_kifejezes& expression, const Adatbazis& database) const;
  // The natural join of the listed tables, nested to the right; one table is
  // joined with itself.
  std::unique_ptr<Tabla> join(std::vector<const Tabla*> tables) const;
  // The natural join of two tables, named "result".
  std::unique_ptr<Tabla> join(const Tabla& left, const Tabla& right) const;
};

}  // namespace natjoin

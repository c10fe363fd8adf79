// Tests of the data model: each text form read and written back, the
// comparisons and the rejected inputs; and the result's columns and rows as
// both joins print them.
#include <gtest/gtest.h>

#include <exception>
#include <sstream>

#include "osztalyok.h"
#include "outputs.h"

namespace natjoin {
namespace {

// Goes through the type's own operator<<, so a test compares the exact bytes written, line feeds
// included: an attribute prints without one, a schema ends with one.
template <typename T>
std::string printed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Owns the attributes of the schemas that the tests read.
AttributeStore attributes;
// The store is a global of this file, so it outlives the schemas that tests build from this call's
// result.
Sema schema_of(const std::string& line) { return Sema(line, attributes); }

// Runs the callable for its exception alone. Input that is accepted gives "(accepted)", so a
// missing error shows up as a readable mismatch. An exception not derived from std::exception
// passes through to the test framework.
template <typename Parse>
std::string format_error(Parse&& parse) {
  try {
    parse();
  } catch (const std::exception& e) {
    // The return type copies the text into a string here, while the exception that owns it is
    // still alive.
    return e.what();
  }
  return "(accepted)";
}

// The length is the number at the start of the parenthesised text: 007 gives 7, 12kg gives 12, and
// no digits give 0. Negative lengths are kept, and both ends of the 32-bit int range are accepted.
// Leading zeros do not count towards the range, as the 21-digit spelling of 2147483647 shows.
TEST(Attributum, DeclarationsAreWrittenBackTidy) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"id int", "id int"},
      {"   city     char(20)   ", "city char(20)"},
      {"city char( 20 )", "city char(20)"},
      {"city CHAR(20)", "city char(20)"},
      {"city varchar(20)", "city char(0)"},
      {"city char (20)", "city char(0)"},
      {"city char()", "city char(0)"},
      {"city char(-3)", "city char(-3)"},
      {"city char(007)", "city char(7)"},
      {"city char(12kg)", "city char(12)"},
      {"x \t int", "x int"},
      {"x char(", "x char(0)"},
      {"x char(12", "x char(1)"},  // the last character is dropped, whatever it is
      {"x char(7", "x char(0)"},
      {"x char(2147483647)", "x char(2147483647)"},
      {"x char(-2147483648)", "x char(-2147483648)"},
      {"x char(000000000002147483647)", "x char(2147483647)"},
      {"a(b) int", "a(b) int"},
  };
  for (const auto& c : cases) EXPECT_EQ(printed(Attributum(c.in)), c.out) << c.in;
}

// Only a space ends the name: in "name\tint" the tab belongs to it, so no type is left. The two
// shortest lengths rejected here lie one past each end of the int range. Quoted input may take 60
// bytes; 61 are cut to 57 plus "...", which makes 60 again. With 56 n's, a two-byte character and
// 4 more n's (62 bytes), a cut at 57 would split the character, so it falls back to 56.
TEST(Attributum, RejectsDeclarationsWithoutAUsableType) {
  const struct {
    std::string in, message;
  } cases[] = {
      {"name", "column 'name' has no type"},
      {"name\tint", "column 'name\\tint' has no type"},
      {"id INT", "column 'id' has an unknown type 'INT'; the types are int and char(N)"},
      {"id text", "column 'id' has an unknown type 'text'; the types are int and char(N)"},
      {" \t ", "empty column declaration ' \\t '"},
      {"x char(2147483648)", "column 'x' has a length out of range in 'char(2147483648)'"},
      {"x char(-2147483649)", "column 'x' has a length out of range in 'char(-2147483649)'"},
      {"x char(99999999999999999999)", "column 'x' has a length out of range in 'char(99999999999999999999)'"},
      // Long pieces of the input are cut, and never inside a UTF-8 sequence.
      {std::string(100, 'n'), "column '" + std::string(57, 'n') + "...' has no type"},
      {std::string(60, 'n'), "column '" + std::string(60, 'n') + "' has no type"},
      {std::string(61, 'n'), "column '" + std::string(57, 'n') + "...' has no type"},
      {std::string(56, 'n') + "\xC3\xA9", "column '" + std::string(56, 'n') + "\xC3\xA9' has no type"},
      {std::string(56, 'n') + "\xC3\xA9nnnn", "column '" + std::string(56, 'n') + "...' has no type"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_error([&] { Attributum a(c.in); }), c.message) << c.in;
}

// The first case differs in type only and is still equal. In the last, the byte 0xC3 must sort
// after 'z' (0x7A); compared as signed char it would be negative and sort first.
TEST(Attributum, ComparesNamesOnlyAsUnsignedBytes) {
  const struct {
    std::string left, right;
    bool equal, less;
  } cases[] = {
      {"a int", "a char(5)", true, false},    {"ab int", "abc int", false, true},
      {"abc int", "ab int", false, false},    {"Name int", "name int", false, true},
      {"z int", "\xC3\xA9 int", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Attributum(c.left) == Attributum(c.right), c.equal) << c.left << " == " << c.right;
    EXPECT_EQ(Attributum(c.left) < Attributum(c.right), c.less) << c.left << " < " << c.right;
  }
}

// An empty column ends the list, so "T(a int, , b int)" loses b. A ')' inside a column does not
// end it, as "T(a(b) int)" shows, and text after the closing one is ignored. In the table's name,
// spaces that follow a space or a tab are dropped. Columns of the same name are both kept here;
// only the join's result reduces them to one.
TEST(Sema, SchemaLinesAreWrittenBackNormalised) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"T()", "T()\n"},
      {"T( )", "T()\n"},
      {"T(a int,)", "T(a int)\n"},
      {"T(a int, , b int)", "T(a int)\n"},
      {"T(a int) extra", "T(a int)\n"},
      {"  My   Table (a int)", "My Table(a int)\n"},
      {"My\t  Table(a int)", "My\tTable(a int)\n"},
      {"T(b int, a int, b char(5))", "T(b int, a int, b char(5))\n"},
      {"T(a char(10))", "T(a char(10))\n"},
      {"T(a(b) int)", "T(a(b) int)\n"},
      {"sales ( id int,   city   char(20) ,qty int )", "sales(id int, city char(20), qty int)\n"},
      {"T a int)", "T a int)(T char(0))\n"},  // no "(": the whole line is name and list
      {"T(a int), b int", "T(a int)\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(printed(schema_of(c.in)), c.out) << c.in;
}

// A ')' counts only after the '(': "T) (a int" has one, but too early. A column's error comes out
// with the column's own message, without mention of the schema.
TEST(Sema, RejectsLinesWithoutAClosingParenthesisOrWithABadColumn) {
  const struct {
    std::string in, message;
  } cases[] = {
      {"T(a int", "schema line has no closing ')'"},
      {"T) (a int", "schema line has no closing ')'"},
      {"just words", "expected a schema line such as 'Emp(id int, name char(10))', found 'just words'"},
      {"T(a int, b)", "column 'b' has no type"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_error([&] { schema_of(c.in); }), c.message) << c.in;
}

// A lookup stops at the first attribute of that name: "b char(5)" gives 0, although the attribute
// at 2 has that very type. For an absent name the index is 3, one past the last, so it must be
// checked before it is used to reach an attribute.
TEST(Sema, LooksAttributesUpByNameAlone) {
  const Sema schema = schema_of("T(b int, a int, b char(5))");
  const struct {
    std::string attribute;
    int index;  // the number of attributes when absent
    bool present;
  } cases[] = {
      {"b int", 0, true},
      {"b char(5)", 0, true},
      {"a char(9)", 1, true},
      {"c int", 3, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(schema.hanyadik_attributum(Attributum(c.attribute)), c.index) << c.attribute;
    EXPECT_EQ(schema.attributuma_e(Attributum(c.attribute)), c.present) << c.attribute;
  }
}

TEST(Sema, CopiesListTheSameAttributes) {
  Sema original = schema_of("T(a int)");
  Sema copy = original;
  EXPECT_EQ(copy.attributes[0], original.attributes[0]);
  EXPECT_EQ(printed(copy), "T(a int)\n");
}

// Quotes do not protect a comma: "'a,b'" becomes two values. A line with n commas has n + 1
// values, so an empty line still holds one empty value and a trailing comma adds one. Spaces
// around a value are trimmed, tabs are not.
TEST(Sor, RowLinesAreSplitAtEveryCommaAndWrittenBack) {
  const struct {
    std::string in, out;
    size_t values;
  } cases[] = {
      {"3 , 'ab c',, 12", "3,'ab c',,12\n", 4},
      {"   7", "7\n", 1},
      {"1,'x',", "1,'x',\n", 3},
      {"", "\n", 1},
      {"   ", "\n", 1},
      {"'a,b'", "'a,b'\n", 2},
      {"\tx\t , y", "\tx\t,y\n", 2},
  };
  for (const auto& c : cases) {
    Sor row(c.in);
    EXPECT_EQ(printed(row), c.out) << c.in;
    EXPECT_EQ(row.values.size(), c.values) << c.in;
  }
}

// Callers may ask for a value that the row does not have, even at a negative index, and get empty
// text instead of an error.
TEST(Sor, IndexPastEitherEndGivesEmptyText) {
  const Sor row("a,b");
  const struct {
    int index;
    std::string value;
  } cases[] = {{0, "a"}, {1, "b"}, {-1, ""}, {2, ""}};
  for (const auto& c : cases) EXPECT_EQ(row[c.index], c.value) << c.index;
}

// The mixed cases fit one order: negative numbers, then quoted values, then an empty value (worth
// 0) and positive numbers. Quoted values compare as unsigned bytes with their closing quote: "'ab
// c'" precedes "'ab'" because a space (0x20) is less than a quote (0x27). Unquoted text counts by
// its leading number, so abc and xyz are both 0. The numbers of 20 and 21 digits exceed 64 bits;
// clamping them to that range would make them equal.
TEST(Sor, OrdersQuotedFieldsAsTextAndOthersAsNumbers) {
  const struct {
    std::string left, right;
    bool less;
  } cases[] = {
      {"9", "10", true},
      {"'9'", "'10'", false},
      {"-5", "3", true},
      {"07", "7", false},
      {"7", "07", false},
      {"+7", "7kg", false},
      {"abc", "xyz", false},
      {"xyz", "abc", false},
      {"'ab c'", "'ab'", true},
      {"'ab'", "'abc'", true},
      {"'z'", "'\xC3\xA9'", true},
      {"1,'b'", "2,'a'", true},
      {"1,'a'", "1,'b'", true},
      {"1,'b'", "1,'a'", false},
      {"'x'", "5", true},   // text rule: the quote sorts before the digit
      {"5", "'x'", false},  // number rule: 5 against 0
      {"-5", "'x'", true},  // number rule: -5 against 0
      {"'x'", "", true},    // an empty value is worth 0: quoted values come first
      {"", "'x'", false},
      {"99999999999999999999", "100000000000000000000", true},
      {"-99999999999999999999", "-100000000000000000000", false},
      {"  -0012", "-11", true},
      {"-0", "0", false},
      {"0", "-0", false},
  };
  // Only operator< is tested, so equivalence shows as false in both directions, as for 07 and 7.
  for (const auto& c : cases) EXPECT_EQ(Sor(c.left) < Sor(c.right), c.less) << c.left << " < " << c.right;
}

TEST(Tabla, ReadsOneBlockAtATime) {
  LineReader reader("\n\nA(x int)\n1\n 2 \n   \n\nB(y int)\n\n\n", "t.txt");
  // The three tables share one reader and are initialised from left to right, each starting where
  // the one before stopped. Empty lines before a block are skipped, and a table read after the
  // last block has no name, columns or rows.
  Tabla a(reader), b(reader), after_the_end(reader);
  EXPECT_EQ(printed(a), "A(x int)\n1\n2\n\n");  // a line of spaces is a row
  EXPECT_EQ(printed(b), "B(y int)\n");
  EXPECT_EQ(printed(after_the_end), "()\n");
}

// The cases fit a reading by position: after trimming spaces, the first five characters and the
// last one are dropped, whatever they are. So "JOIN(" is accepted, and with a tab at the end it is
// the tab that goes and the ')' stays in the last name. The echo writes its own "join(" and ")".
TEST(Join_kifejezes, JoinLinesAreParsedAndEchoed) {
  const struct {
    std::string in, names, out;
  } cases[] = {
      {"join(Emp, Dept)", "Emp|Dept|", "join(Emp,Dept)"},
      {"   join( Emp ,Dept )  ", "Emp|Dept|", "join(Emp,Dept)"},
      {"join(Emp)", "Emp|", "join(Emp)"},
      {"join(Emp, Dept, Emp)", "Emp|Dept|Emp|", "join(Emp,Dept,Emp)"},
      {"join(Emp,,Dept)", "Emp||Dept|", "join(Emp,,Dept)"},
      {"join(Emp, Dept, )", "Emp|Dept||", "join(Emp,Dept,)"},
      {"join()", "|", "join()"},
      {"join(", "|", "join()"},
      {"join(Emp, Two Words)", "Emp|Two Words|", "join(Emp,Two Words)"},
      {"JOIN(Emp, Dept)", "Emp|Dept|", "join(Emp,Dept)"},
      {"join(Emp, Dept)\t", "Emp|Dept)|", "join(Emp,Dept))"},
  };
  for (const auto& c : cases) {
    Join_kifejezes expression(c.in);
    std::string names;
    for (const auto& name : expression.table_names) names += name + "|";
    EXPECT_EQ(names, c.names) << c.in;
    EXPECT_EQ(printed(expression), c.out) << c.in;
  }
}

// The length counts after spaces are trimmed: "  join " has seven characters but only four remain,
// and the message quotes those four.
TEST(Join_kifejezes, RejectsLinesShorterThanFiveCharacters) {
  const struct {
    std::string in, message;
  } cases[] = {
      {"", "expected a join line such as 'join(Emp, Dept)', found an empty line"},
      {"  join ", "expected a join line such as 'join(Emp, Dept)', found 'join'"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_error([&] { Join_kifejezes j(c.in); }), c.message) << c.in;
}

// Repeated rows survive reading; equivalent rows are dropped only in a join's result. The printed
// form puts an empty line between tables but none after the last.
TEST(Adatbazis, ReadsBlocksAndReportsTheLineOfABadSchema) {
  LineReader reader("\n\nA(x int, y char(5))\n1,'p'\n 2 , 'q'\n1,'p'\n\n\nB(y char(5), z int)\n'p',7\n\n", "db.txt");
  Adatbazis database(reader);
  EXPECT_EQ(printed(database), "A(x int, y char(5))\n1,'p'\n2,'q'\n1,'p'\n\nB(y char(5), z int)\n'p',7\n");

  LineReader bad("A(x int)\n1\n\nB(x INT)\n", "bad.txt");
  try {
    Adatbazis rejected(bad);
    FAIL() << "accepted";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "bad.txt:4: column 'x' has an unknown type 'INT'; the types are int and char(N)");
  }
}

// The result's schema line and rows as both joins print them.
void expect_result(const std::string& input, const std::string& result) {
  // Each case runs through every output function, and EXPECT_EQ carries on after a failure, so one
  // join's mismatch does not hide another's.
  for (const auto& [name, output] : kOutputFunctions)
    EXPECT_EQ(result_section(output(input, "in.txt")), result) << name << ":\n" << input;
}

// The order is by byte, so B comes before a, and ab falls between a and b. Which column of a
// shared name is first depends on the join line, not on the order of the blocks: join(B, A) gives
// city char(10) although A stands first in the input. Tables without rows leave just the schema
// line.
TEST(Result, ColumnsAreSortedByNameKeepingTheFirstOfEachName) {
  const struct {
    std::string input, result;
  } cases[] = {
      {"join(P, Q)\nP(b int, a int, c int)\n\nQ(a int, B int, ab int, b int)\n",
       "result(B int, a int, ab int, b int, c int)\n"},
      {"join(T)\nT(b int, a int, b char(5))\n", "result(a int, b int)\n"},
      {"join(A, B)\nA(id int, city char(20))\n\nB(city char(10), qty int)\n",
       "result(city char(20), id int, qty int)\n"},
      {"join(B, A)\nA(id int, city char(20))\n\nB(city char(10), qty int)\n",
       "result(city char(10), id int, qty int)\n"},
      {"join(A, B, C)\nA(k int)\n\nB(k char(1))\n\nC(k char(2))\n", "result(k int)\n"},
      {"join(C, B, A)\nA(k int)\n\nB(k char(1))\n\nC(k char(2))\n", "result(k char(2))\n"},
  };
  for (const auto& c : cases) expect_result(c.input, c.result);
}

// 3 and 03 are equal as numbers, and the one that comes first in the input is printed in its own
// spelling: 3 in the first case, 03 in the second.
TEST(Result, RowsAreSortedWithoutEquivalentRowsKeepingTheFirst) {
  const struct {
    std::string type, rows, result_rows;
  } cases[] = {
      {"int", "3\n1\n2\n2\n03\n", "1\n2\n3\n"},
      {"int", "03\n1\n2\n2\n3\n", "1\n2\n03\n"},
      {"char(1)", "'b'\n'a'\n'c'\n'b'\n", "'a'\n'b'\n'c'\n"},
  };
  for (const auto& c : cases)
    expect_result("join(T)\nT(a " + c.type + ")\n" + c.rows, "result(a " + c.type + ")\n" + c.result_rows);
}

}  // namespace
}  // namespace natjoin

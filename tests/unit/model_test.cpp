// Tests of the data model: each text form read and written back, the
// comparisons, the sorted insertions and the rejected inputs.
#include <gtest/gtest.h>

#include <sstream>

#include "osztalyok.h"

namespace natjoin {
namespace {

template <typename T>
std::string printed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Owns the attributes of the schemas that the tests read.
AttributeStore attributes;
Sema schema_of(const std::string& line) { return Sema(line, attributes); }

template <typename Parse>
std::string format_error(Parse&& parse) {
  try {
    parse();
  } catch (const Error& e) {
    return e.what();
  }
  return "(accepted)";
}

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

TEST(Attributum, RejectsDeclarationsWithoutAUsableType) {
  const struct {
    std::string in, message;
  } cases[] = {
      {"name", "column 'name' has no type"},
      {"name\tint", "column 'name\\tint' has no type"},
      {"id INT", "column 'id' has an unknown type 'INT'"},
      {"id text", "column 'id' has an unknown type 'text'"},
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

TEST(Attributum, ComparesNamesOnlyAsUnsignedBytes) {
  EXPECT_TRUE(Attributum("a int") == Attributum("a char(5)"));
  EXPECT_FALSE(Attributum("a int") < Attributum("a char(5)"));
  EXPECT_TRUE(Attributum("ab int") < Attributum("abc int"));
  EXPECT_TRUE(Attributum("Name int") < Attributum("name int"));
  EXPECT_TRUE(Attributum("z int") < Attributum("\xC3\xA9 int"));
  EXPECT_FALSE(Attributum("abc int") < Attributum("ab int"));
}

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

TEST(Sema, RejectsLinesWithoutAClosingParenthesis) {
  EXPECT_EQ(format_error([] { schema_of("T(a int"); }), "schema line has no closing ')'");
  EXPECT_EQ(format_error([] { schema_of("T) (a int"); }), "schema line has no closing ')'");
  EXPECT_EQ(format_error([] { schema_of("just words"); }),
            "expected a schema line such as 'Emp(id int, name char(10))', found 'just words'");
  EXPECT_EQ(format_error([] { schema_of("T(a int, b)"); }), "column 'b' has no type");
}

TEST(Sema, LooksAttributesUpByName) {
  Sema schema = schema_of("T(b int, a int, b char(5))");
  EXPECT_EQ(schema.hanyadik_attributum(Attributum("b int")), 0);
  EXPECT_EQ(schema.hanyadik_attributum(Attributum("a char(9)")), 1);
  EXPECT_EQ(schema.hanyadik_attributum(Attributum("c int")), 3);
  EXPECT_TRUE(schema.attributuma_e(Attributum("a int")));
  EXPECT_FALSE(schema.attributuma_e(Attributum("c int")));
}

TEST(Sema, SortedInsertionKeepsTheFirstAttributeOfEachName) {
  Sema schema;
  for (const char* name : {"b", "a", "c", "a", "B", "ab", "b"})
    schema.attributumot_hozzaad(&attributes.emplace_back(std::string(name) + " int"));
  std::string names;
  for (const auto& attribute : schema.attributes) names += attribute->name + " ";
  EXPECT_EQ(names, "B a ab b c ");

  Sema result = schema_of("result()");
  Sema a = schema_of("A(id int, city char(20))"), b = schema_of("B(city char(10), qty int)");
  for (const auto& attribute : a.attributes) result.attributumot_hozzaad(attribute);
  for (const auto& attribute : b.attributes) result.attributumot_hozzaad(attribute);
  EXPECT_EQ(printed(result), "result(city char(20), id int, qty int)\n");
  EXPECT_EQ(result.attributes[0], a.attributes[1]);
}

TEST(Sema, CopiesListTheSameAttributes) {
  Sema original = schema_of("T(a int)");
  Sema copy = original;
  EXPECT_EQ(copy.attributes[0], original.attributes[0]);
  EXPECT_EQ(printed(copy), "T(a int)\n");
}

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

TEST(Sor, IndexPastEitherEndGivesEmptyText) {
  Sor row("a,b");
  EXPECT_EQ(row[0], "a");
  EXPECT_EQ(row[1], "b");
  EXPECT_EQ(row[-1], "");
  EXPECT_EQ(row[2], "");
}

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
      {"'x'", "", false},   // text rule: the empty value is a prefix
      {"99999999999999999999", "100000000000000000000", true},
      {"-99999999999999999999", "-100000000000000000000", false},
      {"  -0012", "-11", true},
      {"-0", "0", false},
      {"0", "-0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Sor(c.left) < Sor(c.right), c.less) << c.left << " < " << c.right;
}

std::string rows_of(const Tabla& table) {
  std::string text;
  for (const auto& row : table.rows) text += printed(*row);
  return text;
}

TEST(Tabla, SortedInsertionDropsEquivalentRows) {
  Tabla numbers(schema_of("T(a int)"));
  for (const char* row : {"3", "1", "2", "2", "03"}) numbers.sort_hozzaad(std::make_unique<Sor>(row));
  EXPECT_EQ(rows_of(numbers), "1\n2\n3\n");

  Tabla texts(schema_of("T(a char(1))"));
  for (const char* row : {"'b'", "'a'", "'c'", "'b'"}) texts.sort_hozzaad(std::make_unique<Sor>(row));
  EXPECT_EQ(rows_of(texts), "'a'\n'b'\n'c'\n");
}

TEST(Tabla, ReadsOneBlockAtATime) {
  LineReader reader("\n\nA(x int)\n1\n 2 \n   \n\nB(y int)\n\n\n", "t.txt");
  Tabla a(reader), b(reader), after_the_end(reader);
  EXPECT_EQ(printed(a), "A(x int)\n1\n2\n\n");  // a line of spaces is a row
  EXPECT_EQ(printed(b), "B(y int)\n");
  EXPECT_EQ(printed(after_the_end), "()\n");
}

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

TEST(Join_kifejezes, RejectsLinesShorterThanFiveCharacters) {
  EXPECT_EQ(format_error([] { Join_kifejezes j(""); }),
            "expected a join line such as 'join(Emp, Dept)', found an empty line");
  EXPECT_EQ(format_error([] { Join_kifejezes j("  join "); }),
            "expected a join line such as 'join(Emp, Dept)', found 'join'");
}

TEST(Adatbazis, ReadsBlocksAndReportsTheLineOfABadSchema) {
  LineReader reader("\n\nA(x int, y char(5))\n1,'p'\n 2 , 'q'\n1,'p'\n\n\nB(y char(5), z int)\n'p',7\n\n", "db.txt");
  Adatbazis database(reader);
  EXPECT_EQ(printed(database), "A(x int, y char(5))\n1,'p'\n2,'q'\n1,'p'\n\nB(y char(5), z int)\n'p',7\n");

  LineReader bad("A(x int)\n1\n\nB(x INT)\n", "bad.txt");
  try {
    Adatbazis rejected(bad);
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "bad.txt:4: column 'x' has an unknown type 'INT'");
  }
}

TEST(LineReader, HandlesByteOrderMarkCarriageReturnsAndAnUnterminatedLastLine) {
  LineReader reader("\xEF\xBB\xBFone\r\ntwo\n\r\nthree", "f");
  std::vector<std::string> lines;
  for (std::string_view line; reader.next(line);) lines.emplace_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three"}));
  EXPECT_EQ(reader.place().number, 4u);
}

}  // namespace
}  // namespace natjoin

namespace natjoin {
namespace {

TEST(ContextLine, ShowsTheLineEscapedAndCutAroundTheFault) {
  const std::string long_line = "T(" + std::string(100, 'a') + " INT, " + std::string(100, 'b') + ")";
  const struct {
    std::string line;
    size_t focus;
    std::string shown;
  } cases[] = {
      {"Emp(id int, name)", 12, "    7 | Emp(id int, name)\n"},
      {"a\tb\x01'\\", 0, "    7 | a\\tb\\x01'\\\n"},
      {long_line, 102, "    7 | ..." + std::string(24, 'a') + " INT, " + std::string(42, 'b') + "...\n"},
      {long_line, 0, "    7 | T(" + std::string(70, 'a') + "...\n"},
      {"T(" + std::string(100, 'a') + ")", 101, "    7 | ..." + std::string(71, 'a') + ")\n"},
      // A window never starts or ends inside a UTF-8 sequence.
      {std::string(30, 'x') + "\xC3\xA9" + std::string(70, 'y'), 55,
       "    7 | ...\xC3\xA9" + std::string(70, 'y') + "\n"},
      {std::string(71, 'x') + "\xC3\xA9" + std::string(70, 'y'), 0, "    7 | " + std::string(71, 'x') + "...\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(context_line(7, c.line, c.focus), c.shown) << c.line;
}

TEST(ContextLine, NumbersLinesBeyondTheRangeOfAnInt) {
  EXPECT_EQ(context_line(4294967297u, "x", 0), "    4294967297 | x\n");
  EXPECT_EQ(context_line(18446744073709551615u, "x", 0), "    18446744073709551615 | x\n");
}

}  // namespace
}  // namespace natjoin

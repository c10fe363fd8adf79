// The records of temporary files read back as they were written: runs
// through the run writer and reader (values empty, long, and longer than
// the reader's buffer), a relation's rows through its sample's spans, and a
// block loaded as the engine's relation, whose long values are measured up
// to their separator; result rows of a weight; and the row lines that a
// table keeps, found again however many pieces it was read in.
#include "out_of_core/run_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "out_of_core/block.h"
#include "out_of_core/input_lines.h"
#include "out_of_core/spilled_relation.h"
#include "parse.h"
#include "temporary_folder.h"

namespace natjoin {
namespace {

struct Row {
  uint64_t tags[2];
  std::vector<std::string> values;
};

// Rows of two tags and three values, among them empty ones and one longer
// than a reader's smallest buffer.
std::vector<Row> sample_rows() {
  return {{{1, 2}, {"7", "'Bob'", ""}},
          {{3, 0}, {"", "", ""}},
          {{UINT64_MAX, 5}, {"-12", std::string(5000, 'v'), "x y"}},
          {{4, 4}, {"007", "'a''b'", "9"}}};
}

void expect_rows(const std::vector<Row>& expected, const SpillFile& file, const std::vector<FileSpan>& spans) {
  RunReader reader(file, spans, RecordShape{2, 3}, 64);
  Record record;
  for (const Row& row : expected) {
    ASSERT_TRUE(reader.next(record));
    EXPECT_EQ(record.tags[0], row.tags[0]);
    EXPECT_EQ(record.tags[1], row.tags[1]);
    EXPECT_EQ(std::vector<std::string>(record.values.begin(), record.values.end()), row.values);
  }
  EXPECT_FALSE(reader.next(record));
}

TEST(RunFile, RunsReadBackAsWrittenEachFromItsSpan) {
  const std::vector<Row> rows = sample_rows();
  RunWriter writer(temporary_folder());
  for (size_t run = 0; run < 3; ++run) {
    writer.begin_run();
    // Run 0 holds rows 0 and 1, run 1 nothing (left out), run 2 rows 2 and 3.
    for (size_t r = 0; r < rows.size(); ++r) {
      if ((run == 0 && r < 2) || (run == 2 && r >= 2))
        put_record(writer.text(), rows[r].tags, 2, [&](auto put) {
          for (const std::string& value : rows[r].values) put(value);
        });
    }
    writer.end_run();
  }
  const RunWriter::Runs runs = writer.finish();
  ASSERT_EQ(runs.spans.size(), 2u);
  EXPECT_EQ(runs.spans[0].offset + runs.spans[0].size, runs.spans[1].offset);
  EXPECT_EQ(runs.spans[1].offset + runs.spans[1].size, runs.file->size());
  expect_rows({rows[0], rows[1]}, *runs.file, {runs.spans[0]});
  expect_rows({rows[2], rows[3]}, *runs.file, {runs.spans[1]});
  expect_rows(rows, *runs.file, runs.spans);
}

TEST(RunFile, ARecordCutShortIsNotRead) {
  std::string text;
  const uint64_t tag = 9;
  put_record(text, &tag, 1, [](auto put) {
    put("1");
    put("'b'");
  });
  Record record;
  EXPECT_EQ(parse_record(text, RecordShape{1, 2}, record), text.size());
  for (size_t cut = 0; cut < text.size(); ++cut)
    EXPECT_EQ(parse_record(std::string_view(text).substr(0, cut), RecordShape{1, 2}, record), 0u) << cut;
}

TEST(RunFile, ARelationsRowsAreWhereItsSampleSaysAndLoadAsARelation) {
  AttributeStore store;
  SpilledRelation relation;
  relation.columns = {&store.emplace_back("a int"), &store.emplace_back("b char(300)")};
  relation.file = std::make_shared<SpillFile>(temporary_folder());
  const std::string long_value = "'" + std::string(300, 'w') + "'";  // longer than a cell measures
  RelationWriter writer(relation);
  for (int row = 0; row < 2000; ++row) {
    writer.add([&](auto put) {
      put(std::to_string(row));
      put(row % 2 ? long_value : "'s'");
    });
  }
  writer.flush();
  ASSERT_EQ(relation.rows, 2000u);
  ASSERT_EQ(relation.sample.places().size(), 2000u);
  std::string text;
  Record record;
  for (size_t i = 0; i < relation.sample.places().size(); i += 97) {
    const FileSpan place = relation.sample.places()[i];
    text.resize(place.size);
    relation.file->read(place.offset, place.size, text.data());
    ASSERT_EQ(parse_record(text, relation.shape(), record), text.size());
    EXPECT_EQ(record.values[0], std::to_string(record.tags[0]));
  }

  const Block block = load_block(*relation.file, {relation.file->whole()}, relation);
  ASSERT_EQ(block.relation->row_count, 2000u);
  ASSERT_EQ(block.tags.size(), 2000u);
  for (size_t row = 0; row < 2000; ++row) {
    EXPECT_EQ(block.tags[row], row);
    EXPECT_EQ(block.relation->cell(row, 0), std::to_string(row));
    EXPECT_EQ(block.relation->cell(row, 1), row % 2 ? long_value : "'s'");
  }
  // The writer of result rows may read this far past the last value.
  EXPECT_GE(block.text.size(), relation.file->size() + kValueReadAhead);
}

}  // namespace
TEST(RunFile, AResultRowOfAWeightReadsBackItsTagsAndWeight) {
  std::string text;
  const uint64_t tags[2] = {3, 10};
  put_record(
      text, tags, 2, [](auto put) { put("7"); }, 5);
  put_record(text, tags, 2, [](auto put) { put("07"); });
  Record record;
  const size_t first = parse_record(text, RecordShape{2, 1}, record);
  ASSERT_GT(first, 0u);
  EXPECT_EQ(record.tags[0], 3u);
  EXPECT_EQ(record.tags[1], 10u);
  EXPECT_EQ(record.weight, 5u);
  EXPECT_EQ(record.values[0], "7");
  for (size_t cut = 0; cut < first; ++cut)
    EXPECT_EQ(parse_record(std::string_view(text).substr(0, cut), RecordShape{2, 1}, record), 0u) << cut;
  ASSERT_EQ(parse_record(std::string_view(text).substr(first), RecordShape{2, 1}, record), text.size() - first);
  EXPECT_EQ(record.tags[1], 10u);
  EXPECT_EQ(record.weight, 1u);
}

TEST(InputLines, KeepsTheLinesThatAreNotTheirValuesInAnyNumberOfPieces) {
  // Every third line has a blank after a comma, every seventh a value too
  // many, and one a carriage return: those are kept, the others not.
  std::string text = "join(T)\nT(a int, b char(9))\n";
  std::vector<std::string> lines;
  for (int row = 0; row < 3000; ++row) {
    std::string line = std::to_string(row) + (row % 3 == 0 ? ", " : ",") + "'v" + std::to_string(row % 10) + "'";
    if (row % 7 == 0) line += ",x";
    lines.push_back(line);
    text += line + (row == 1000 ? "\r\n" : "\n");
  }
  Warnings warnings;
  const ParsedInput input = parse_input(text, "t.txt", warnings);
  const InputTable& table = input.tables.at(0);
  InputLines kept;
  const auto file = std::make_shared<SpillFile>(temporary_folder());
  // Pieces of 10 rows: more than the marks, which thin out.
  std::string_view rest = table.rows_text;
  for (size_t first = 0; first < lines.size(); first += 10) {
    InputTable piece = table;
    size_t end = 0;
    for (int line = 0; line < 10; ++line) end = rest.find('\n', end) + 1;
    piece.rows_text = rest.substr(0, end);
    piece.row_count = 10;
    rest.remove_prefix(end);
    kept.add(file, first, piece.rows_text, relation_of(text, piece), 2);
  }
  for (size_t row = 0; row < lines.size(); ++row) {
    const std::optional<std::string> line = kept.line(row);
    if (row % 3 == 0 || row % 7 == 0) {
      ASSERT_TRUE(line.has_value()) << row;
      EXPECT_EQ(*line, lines[row]);
    } else {
      EXPECT_FALSE(line.has_value()) << row;
    }
  }
}

}  // namespace natjoin

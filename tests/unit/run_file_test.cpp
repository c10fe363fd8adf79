// The records of temporary files read back as they were written: runs
// through the run writer and reader (values empty, long, and longer than
// the reader's buffer), a relation's rows through its sample's spans, and a
// block loaded as the engine's relation, whose long values are measured up
// to their separator.
#include "out_of_core/run_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "out_of_core/block.h"
#include "out_of_core/spilled_relation.h"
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
}  // namespace natjoin

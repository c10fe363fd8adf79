// A relation's records cut at its marks: the pieces cover its records, one
// after another, each of whole records, whether its records are far shorter
// than the marks' distance or longer (the last one ending at the file's
// end), for relations that share a file as the input's tables do; and a
// block loaded from the pieces on several threads holds the relation's rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "out_of_core/block.h"
#include "out_of_core/spilled_relation.h"
#include "parallel.h"
#include "temporary_folder.h"

namespace natjoin {
namespace {

// The values of row `row`: its number, and a filler of `sizes[row % n]` bytes.
std::string filler(size_t row, const std::vector<size_t>& sizes) { return std::string(sizes[row % sizes.size()], 'v'); }

TEST(RelationPieces, CoverTheRecordsInWholeRecords) {
  set_parallel_for_testing(3, true);
  auto file = std::make_shared<SpillFile>(temporary_folder());
  AttributeStore store;
  const std::vector<const Attributum*> columns = {&store.emplace_back("a int"), &store.emplace_back("b int")};
  // Short rows, rows far longer than the marks' distance, and a mix; the
  // second relation follows the first in the file.
  const std::vector<std::vector<size_t>> fillers = {{10}, {kMarkBytes + 5}, {3, kMarkBytes / 3, 0, kMarkBytes * 2}};
  const size_t rows = 40;
  for (const std::vector<size_t>& sizes : fillers) {
    SpilledRelation relation;
    relation.columns = columns;
    relation.file = file;
    {
      RelationWriter writer(relation);
      for (size_t row = 0; row < rows; ++row) {
        const std::string value = filler(row, sizes);
        writer.add([&](auto put) {
          put(std::to_string(row));
          put(value);
        });
      }
      writer.flush();
    }
    const std::vector<FileSpan> pieces = relation.pieces();
    ASSERT_FALSE(pieces.empty());
    uint64_t at = relation.records.offset, parsed_rows = 0;
    for (const FileSpan& piece : pieces) {
      ASSERT_EQ(piece.offset, at);
      ASSERT_GT(piece.size, 0u);
      std::string text(piece.size, '\0');
      file->read(piece.offset, piece.size, text.data());
      Record record;
      for (std::string_view rest = text; !rest.empty(); ++parsed_rows) {
        const size_t used = parse_record(rest, relation.shape(), record);
        ASSERT_NE(used, 0u) << "a piece ends within a record";
        EXPECT_EQ(record.tags[0], parsed_rows);
        rest.remove_prefix(used);
      }
      at += piece.size;
    }
    EXPECT_EQ(at, relation.records.offset + relation.records.size);
    EXPECT_EQ(parsed_rows, rows);

    const Block block = load_block(*file, pieces, relation);
    ASSERT_EQ(block.relation->row_count, rows);
    for (size_t row = 0; row < rows; ++row) {
      EXPECT_EQ(block.tags[row], row);
      EXPECT_EQ(block.relation->cell(row, 0), std::to_string(row));
      EXPECT_EQ(block.relation->cell(row, 1), filler(row, sizes));
    }
  }
  set_parallel_for_testing(0, false);
}

}  // namespace
}  // namespace natjoin

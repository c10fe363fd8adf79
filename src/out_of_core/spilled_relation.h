// A relation kept in a temporary file (SpilledRelation): records of one tag,
// the row's number, in row order (run_file.h), in one span of the file,
// which the input's tables share, with a sample of them; and
// the writer that appends its rows (RelationWriter), for the input's tables
// and an inner join's result alike.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "osztalyok.h"
#include "out_of_core/input_lines.h"
#include "out_of_core/record_sample.h"
#include "out_of_core/run_file.h"
#include "out_of_core/spill_file.h"
#include "out_of_core/write_buffer.h"
#include "slips.h"

namespace natjoin {

// Its columns are as relation_of or result_columns make them, which the
// input's attributes own; a relation lets go of its file once no join reads
// it. The input's tables share one file, so that a join of any number of
// tables holds a few descriptors open.
struct SpilledRelation {
  std::vector<const Attributum*> columns;
  bool columns_sorted = false;
  // Whether its rows are in the result's order: not those of an inner join,
  // in order within each of its partitions only (spilled_join.h).
  bool rows_in_order = true;
  std::shared_ptr<SpillFile> file;
  FileSpan records{0, 0};  // where its records lie in the file
  // Where a record begins, about every kMarkBytes from records.offset on:
  // the records between two marks are read as a piece on any thread.
  std::vector<uint64_t> marks;
  uint64_t rows = 0;
  RecordSample sample;
  OddValues odd_values;  // of an input table's rows: the odd spellings of numbers, for the joins' check
  // Of an input table: the line of its first row (0 for an inner join's
  // result, whose rows' lines are not known), its first row absorbed from
  // a next table (read as a row of this one), the place of each column's
  // value in a row line, and its row lines, for the warnings of the joins.
  uint64_t first_row_line = 0;
  uint64_t first_absorbed_row = UINT64_MAX;
  std::vector<size_t> declared_at;
  InputLines lines;

  // The shape of its records.
  RecordShape shape() const { return RecordShape{1, columns.size()}; }
  // Its records in pieces, cut at its marks.
  std::vector<FileSpan> pieces() const {
    std::vector<FileSpan> pieces;
    uint64_t begin = records.offset;
    const uint64_t end = begin + records.size;
    for (const uint64_t mark : marks) {
      if (mark <= begin || mark >= end) continue;
      pieces.push_back(FileSpan{begin, mark - begin});
      begin = mark;
    }
    if (end > begin) pieces.push_back(FileSpan{begin, end - begin});
    return pieces;
  }
};

// How far apart the marks of a relation's records are.
constexpr uint64_t kMarkBytes = 256 << 10;

// Appends rows to a relation's file, numbered on from its rows, each
// offered to its sample and marked as its marks need; its records span from
// the file's end on.
class RelationWriter {
 public:
  // REQUIRES: relation.file is set, and no other writer appends to it
  // before this one's last flush; the relation outlives the writer.
  explicit RelationWriter(SpilledRelation& relation) : relation_(relation), buffer_(*relation.file) {
    relation_.records = FileSpan{buffer_.position(), 0};
  }
  // Appends a row of the values that for_values(put) hands to put(value).
  template <typename ForValues>
  void add(ForValues&& for_values) {
    const uint64_t tag = relation_.rows++;
    const uint64_t start = buffer_.position();
    put_record(buffer_.text(), &tag, 1, for_values);
    relation_.sample.offer(FileSpan{start, buffer_.position() - start});
    mark(buffer_.position());
    buffer_.flush_if_full();
  }
  // Appends records made ahead (put_record) of one tag each, the rows that
  // follow its rows in order, `sizes` the bytes of each.
  void add_made(std::string_view records, const std::vector<uint64_t>& sizes) {
    uint64_t start = buffer_.position();
    buffer_.text().append(records);
    for (const uint64_t size : sizes) {
      ++relation_.rows;
      relation_.sample.offer(FileSpan{start, size});
      start += size;
      mark(start);
    }
    buffer_.flush_if_full();
  }
  void flush() {
    buffer_.flush();
    relation_.records.size = buffer_.position() - relation_.records.offset;
  }

 private:
  // Marks `next`, where a record begins, when the last mark is far enough
  // behind.
  void mark(uint64_t next) {
    const uint64_t last = relation_.marks.empty() ? relation_.records.offset : relation_.marks.back();
    if (next - last >= kMarkBytes) relation_.marks.push_back(next);
  }

  SpilledRelation& relation_;
  WriteBuffer buffer_;
};

}  // namespace natjoin

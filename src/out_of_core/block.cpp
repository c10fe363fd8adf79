// Loading a block of records as a Relation over their text, its spans on
// all threads.
#include "out_of_core/block.h"

#include <stdexcept>

#include "parallel.h"

namespace natjoin {

namespace {

// Calls record(row, record) for each record of `text`, whose first is row
// `row`; returns the row after the last. Throws std::logic_error when the
// text ends within a record.
template <typename Each>
size_t for_each_record(std::string_view text, const RecordShape& shape, size_t row, Each&& each) {
  Record record;
  for (; !text.empty(); ++row) {
    const size_t used = parse_record(text, shape, record);
    if (used == 0) throw std::logic_error("a temporary file ends within a record");
    each(row, record);
    text.remove_prefix(used);
  }
  return row;
}

}  // namespace

Block load_block(const SpillFile& file, const std::vector<FileSpan>& spans, const SpilledRelation& source) {
  Block block;
  const uint64_t size = bytes_of(spans);
  block.text.resize(static_cast<size_t>(size) + kValueReadAhead);
  const RecordShape shape = source.shape();
  // Each span holds whole records: read and counted, then parsed into the
  // relation's cells, a span per task, each span's rows numbered on from
  // those of the spans before it.
  std::vector<size_t> at(spans.size() + 1, 0), first_row(spans.size() + 1, 0);
  for (size_t i = 0; i < spans.size(); ++i) at[i + 1] = at[i] + static_cast<size_t>(spans[i].size);
  auto span_text = [&](size_t i) { return std::string_view(block.text.data() + at[i], at[i + 1] - at[i]); };
  run_tasks(spans.size(), [&](size_t i) {
    file.read(spans[i].offset, spans[i].size, block.text.data() + at[i]);
    first_row[i + 1] = for_each_record(span_text(i), shape, 0, [](size_t, const Record&) {});
  });
  for (size_t i = 0; i < spans.size(); ++i) first_row[i + 1] += first_row[i];
  block.tags.resize(first_row.back());
  auto relation = std::make_shared<Relation>();
  relation->columns = source.columns;
  relation->columns_sorted = source.columns_sorted;
  relation->resize(std::string_view(block.text.data(), static_cast<size_t>(size)), block.tags.size());
  run_tasks(spans.size(), [&](size_t i) {
    for_each_record(span_text(i), shape, first_row[i], [&](size_t row, const Record& record) {
      block.tags[row] = record.tags[0];
      for (size_t column = 0; column < shape.width; ++column)
        relation->set_cell(row, column, relation->encode(record.values[column]));
    });
  });
  block.relation = std::move(relation);
  return block;
}

std::pair<std::shared_ptr<const Relation>, std::vector<uint64_t>> rows_of_block(const Relation& relation,
                                                                                const std::vector<uint64_t>& tags,
                                                                                size_t begin, size_t end) {
  BulkVector<uint32_t> rows(end - begin);
  for (size_t i = begin; i < end; ++i) rows[i - begin] = static_cast<uint32_t>(i);
  return {std::make_shared<const Relation>(relation.rows_of(rows)),
          std::vector<uint64_t>(tags.begin() + static_cast<std::ptrdiff_t>(begin),
                                tags.begin() + static_cast<std::ptrdiff_t>(end))};
}

}  // namespace natjoin

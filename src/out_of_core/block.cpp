// Loading a block of records as a Relation over their text.
#include "out_of_core/block.h"

#include <stdexcept>

namespace natjoin {

Block load_block(const SpillFile& file, const std::vector<FileSpan>& spans, const SpilledRelation& source) {
  Block block;
  const uint64_t size = bytes_of(spans);
  block.text.resize(static_cast<size_t>(size) + kValueReadAhead);
  uint64_t at = 0;
  for (const FileSpan& span : spans) {
    file.read(span.offset, span.size, block.text.data() + at);
    at += span.size;
  }
  const RecordShape shape = source.shape();
  Record record;
  const std::string_view text(block.text.data(), static_cast<size_t>(size));
  for (std::string_view rest = text; !rest.empty();) {
    const size_t used = parse_record(rest, shape, record);
    if (used == 0) throw std::logic_error("a temporary file ends within a record");
    block.tags.push_back(record.tags[0]);
    rest.remove_prefix(used);
  }
  auto relation = std::make_shared<Relation>();
  relation->columns = source.columns;
  relation->columns_sorted = source.columns_sorted;
  relation->resize(text, block.tags.size());
  std::string_view rest = text;
  for (size_t row = 0; row < block.tags.size(); ++row) {
    rest.remove_prefix(parse_record(rest, shape, record));
    for (size_t column = 0; column < shape.width; ++column)
      relation->set_cell(row, column, relation->encode(record.values[column]));
  }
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

// Building a relation from the row lines of an input table.
#include "relation.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "values.h"

namespace natjoin {

Cell Relation::encode(std::string_view value) {
  if (value.empty()) return 0;
  uint64_t offset = static_cast<uint64_t>(value.data() - text.data());
  if (offset >> (64 - kLengthBits)) throw Error("the input is too large: more than 1 TiB");
  if (value.size() < kLongValue) return offset << kLengthBits | value.size();
  long_lengths[offset] = value.size();
  return offset << kLengthBits | kLongValue;
}

Relation relation_of(std::string_view text, const InputTable& table) {
  constexpr size_t kRepeated = std::numeric_limits<size_t>::max();
  Relation relation;
  relation.text = text;
  std::unordered_set<std::string_view> seen;
  std::vector<size_t> column_at;  // per schema position: its column, or kRepeated
  for (const Attributum* attribute : table.schema.attributes) {
    if (seen.insert(attribute->name).second) {
      column_at.push_back(relation.columns.size());
      relation.columns.push_back(attribute);
    } else {
      column_at.push_back(kRepeated);
    }
  }
  relation.columns_sorted = std::is_sorted(relation.columns.begin(), relation.columns.end(),
                                           [](const Attributum* a, const Attributum* b) { return *a < *b; });
  const size_t width = relation.width();
  relation.row_count = table.row_count;
  relation.cells.resize(relation.row_count * width);
  std::fill(relation.cells.begin(), relation.cells.end(), Cell{0});
  Cell* cells = relation.cells.data();
  for_each_row_line(table, [&](std::string_view line) {
    size_t position = 0;
    for_each_value(line, [&](std::string_view value) {
      if (position < column_at.size() && column_at[position] != kRepeated)
        cells[column_at[position]] = relation.encode(value);
      ++position;
    });
    cells += width;
  });
  return relation;
}

}  // namespace natjoin

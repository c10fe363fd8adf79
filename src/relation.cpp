// Building a relation from the row lines of an input table.
#include "relation.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "parallel.h"
#include "values.h"

namespace natjoin {

Cell Relation::encode(std::string_view value) {
  if (value.empty()) return 0;
  uint64_t offset = static_cast<uint64_t>(value.data() - text.data());
  if (offset >> (64 - kLengthBits)) throw Error("the input is too large: more than 1 TiB");
  if (value.size() < kLongValue) return offset << kLengthBits | value.size();
  // Threads fill the cells of one relation at once.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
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
  // Pieces of the rows' text, cut after a line end, are read on all threads,
  // each into the rows that its lines make.
  std::vector<std::string_view> pieces;
  const size_t piece = piece_size(size_t{1} << 20);
  for (std::string_view rest = table.rows_text; !rest.empty();) {
    size_t cut = rest.size() <= piece ? rest.size() : rest.find('\n', piece - 1);
    cut = cut == std::string_view::npos ? rest.size() : std::min(cut + 1, rest.size());
    pieces.push_back(rest.substr(0, cut));
    rest.remove_prefix(cut);
  }
  std::vector<size_t> first_row(pieces.size() + 1, 0);
  if (pieces.size() > 1) {
    run_tasks(pieces.size(), [&](size_t k) {
      const std::string_view lines = pieces[k];
      first_row[k + 1] = static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')) + (lines.back() != '\n');
    });
    for (size_t k = 0; k < pieces.size(); ++k) first_row[k + 1] += first_row[k];
  }
  run_tasks(pieces.size(), [&](size_t k) {
    Cell* cells = relation.cells.data() + first_row[k] * width;
    std::string_view rest = pieces[k], line;
    while (next_line(rest, line)) {
      std::fill(cells, cells + width, Cell{0});
      size_t position = 0;
      for_each_value(line, [&](std::string_view value) {
        if (position < column_at.size() && column_at[position] != kRepeated)
          cells[column_at[position]] = relation.encode(value);
        ++position;
      });
      cells += width;
    }
  });
  return relation;
}

}  // namespace natjoin

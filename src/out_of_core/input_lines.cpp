// Row lines that their values do not give back, set aside as read, and
// found again from a mark by a read forward.
#include "out_of_core/input_lines.h"

#include <algorithm>
#include <cstring>

#include "line_reader.h"

namespace natjoin {

namespace {

// Whether `line` is the values of `row` of `relation` with a comma between
// each two: they cover it but for one byte between each two.
bool is_its_values(std::string_view line, const Relation& relation, size_t row) {
  const size_t width = relation.width();
  if (width == 0) return line.empty();
  size_t bytes = width - 1;
  for (size_t column = 0; column < width; ++column) bytes += relation.cell(row, column).size();
  return bytes == line.size() && relation.cell(row, 0).data() == line.data();
}

}  // namespace

void InputLines::add(const std::shared_ptr<SpillFile>& file, uint64_t first_row, std::string_view rows_text,
                     const Relation& relation, size_t declared) {
  std::string kept;
  std::string_view rest = rows_text, line;
  const bool every_line = relation.width() != declared;  // a column repeats a name: its value is not kept
  for (uint64_t row = 0; next_line(rest, line); ++row) {
    if (!every_line && is_its_values(line, relation, row)) continue;
    const uint64_t number = first_row + row;
    kept.append(reinterpret_cast<const char*>(&number), sizeof number);
    kept.append(line);
    kept.push_back('\n');
  }
  if (kept.empty()) return;
  file_ = file;
  if (calls_++ % every_ == 0) {
    if (marks_.size() == kMostMarks) {
      for (size_t i = 0; i < kMostMarks / 2; ++i) marks_[i] = marks_[2 * i];
      marks_.resize(kMostMarks / 2);
      every_ *= 2;
    }
    marks_.push_back(Mark{first_row, file->size()});
  }
  file->append(kept);
  end_ = file->size();
}

std::optional<std::string> InputLines::line(uint64_t row) const {
  const auto after =
      std::upper_bound(marks_.begin(), marks_.end(), row, [](uint64_t r, const Mark& mark) { return r < mark.row; });
  if (after == marks_.begin()) return std::nullopt;
  // Each kept line: its row's number, its text, a line end.
  std::string entry;
  char chunk[4096];
  for (uint64_t at = (after - 1)->offset; at < end_;) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, end_ - at));
    file_->read(at, size, chunk);
    at += size;
    for (size_t i = 0; i < size; ++i) {
      if (chunk[i] != '\n' || entry.size() < sizeof(uint64_t)) {
        entry.push_back(chunk[i]);
        continue;
      }
      uint64_t number;
      std::memcpy(&number, entry.data(), sizeof number);
      if (number == row) return entry.substr(sizeof number);
      if (number > row) return std::nullopt;
      entry.clear();
    }
  }
  return std::nullopt;
}

}  // namespace natjoin

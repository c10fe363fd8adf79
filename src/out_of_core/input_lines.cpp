// Row lines set aside as read, and found again from a mark by a read
// forward.
#include "out_of_core/input_lines.h"

#include <algorithm>

#include "line_reader.h"

namespace natjoin {

void InputLines::add(const std::shared_ptr<SpillFile>& file, uint64_t first_row, std::string_view text) {
  if (text.empty()) return;
  file_ = file;
  if (calls_++ % every_ == 0) {
    if (marks_.size() == kMostMarks) {
      for (size_t i = 0; i < kMostMarks / 2; ++i) marks_[i] = marks_[2 * i];
      marks_.resize(kMostMarks / 2);
      every_ *= 2;
    }
    marks_.push_back(Mark{first_row, file->size()});
  }
  file->append(text);
}

std::string InputLines::line(uint64_t row) const {
  if (marks_.empty()) return {};
  const auto after =
      std::upper_bound(marks_.begin(), marks_.end(), row, [](uint64_t r, const Mark& mark) { return r < mark.row; });
  const Mark& mark = after == marks_.begin() ? marks_.front() : *(after - 1);
  uint64_t skip = row - mark.row;
  std::string text;
  char chunk[4096];
  for (uint64_t at = mark.offset; at < file_->size();) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, file_->size() - at));
    file_->read(at, size, chunk);
    at += size;
    for (size_t i = 0; i < size; ++i) {
      if (skip > 0) {
        skip -= chunk[i] == '\n';
        continue;
      }
      if (chunk[i] == '\n') {
        at = file_->size();
        break;
      }
      text.push_back(chunk[i]);
    }
  }
  std::string_view rest = text, line;
  next_line(rest, line);  // drops a carriage return before the line end
  return std::string(line);
}

}  // namespace natjoin

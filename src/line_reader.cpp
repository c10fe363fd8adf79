// Line splitting of an in-memory input text, and located error messages.
#include "line_reader.h"

namespace natjoin {

LineReader::LineReader(std::string_view text, std::string source_name)
    : rest_(text), source_name_(std::move(source_name)) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (rest_.substr(0, kByteOrderMark.size()) == kByteOrderMark) rest_.remove_prefix(kByteOrderMark.size());
}

bool LineReader::next(std::string_view& line) {
  if (!next_line(rest_, line)) return false;
  ++line_number_;
  return true;
}

Error LineReader::error_here(const std::string& message) const {
  // Before the first line is read (an empty text), errors belong to line 1.
  return Error(source_name_ + ":" + std::to_string(line_number_ > 0 ? line_number_ : 1) + ": " + message);
}

}  // namespace natjoin

// Line splitting of an in-memory input text, and located error messages.
#include "line_reader.h"

#include <algorithm>
#include <vector>

namespace natjoin {

LineReader::LineReader(std::string_view text, std::string source_name)
    : rest_(text), source_name_(std::move(source_name)) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (rest_.substr(0, kByteOrderMark.size()) == kByteOrderMark) rest_.remove_prefix(kByteOrderMark.size());
}

bool LineReader::next(std::string_view& line) {
  if (!next_line(rest_, line)) return false;
  line_ = line;
  ++line_number_;
  return true;
}

bool LineReader::skip_empty_lines() {
  // Runs of empty lines may be long: step over their line ends directly.
  size_t end = 0;
  for (;;) {
    if (end < rest_.size() && rest_[end] == '\n') {
      end += 1;
    } else if (end + 1 < rest_.size() && rest_[end] == '\r' && rest_[end + 1] == '\n') {
      end += 2;
    } else {
      break;
    }
    ++line_number_;
  }
  rest_.remove_prefix(end);
  std::string_view rest = rest_, line;
  while (next_line(rest, line) && line.empty()) {
    rest_ = rest;
    ++line_number_;
  }
  return !rest_.empty();
}

Error LineReader::message_at(const Place& place, const std::string& message, std::string_view fragment) const {
  const std::string_view line = place.line;
  size_t focus = fragment.empty() ? 0 : line.find(fragment);
  std::string context = line.empty() ? std::string() : context_line(place.number, line, focus == line.npos ? 0 : focus);
  return Error(source_name_ + ":" + std::to_string(place.number) + ": " + message, std::move(context));
}

std::string context_line(uint64_t line_number, std::string_view line, size_t focus) {
  constexpr size_t kWidth = 72;  // bytes of line text shown at most
  // Each byte's printed form; a window never splits one, nor a UTF-8 sequence.
  std::vector<std::string> shown;
  shown.reserve(line.size());
  for (char c : line) shown.push_back(shown_byte(c));
  size_t begin = 0, end = shown.size(), width = 0;
  for (const std::string& piece : shown) width += piece.size();
  if (width > kWidth) {
    auto continuation = [&](size_t i) {
      return i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80;
    };
    begin = std::min(focus > kWidth / 3 ? focus - kWidth / 3 : 0, shown.size());
    while (begin > 0 && continuation(begin)) --begin;
    size_t used = 0;
    end = begin;
    while (end < shown.size() && used + shown[end].size() <= kWidth) used += shown[end++].size();
    // At the end of the line, fill the window from the left.
    while (begin > 0 && used + shown[begin - 1].size() <= kWidth) used += shown[--begin].size();
    while (continuation(begin)) ++begin;
    while (end > begin && continuation(end)) --end;
  }
  std::string out = "    " + std::to_string(line_number) + " | " + (begin > 0 ? "..." : "");
  for (size_t i = begin; i < end; ++i) out += shown[i];
  return out + (end < shown.size() ? "..." : "") + "\n";
}

}  // namespace natjoin

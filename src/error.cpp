// How user text is shown inside messages: quoted, cut, and as a context line.
#include "error.h"

#include <algorithm>
#include <vector>

namespace natjoin {

namespace {

// Returns `c` as a message shows it: itself, or a C escape for a control byte.
std::string shown_byte(char c) {
  static const char kHex[] = "0123456789abcdef";
  unsigned char byte = static_cast<unsigned char>(c);
  switch (c) {
    case '\t':
      return "\\t";
    case '\r':
      return "\\r";
    case '\n':
      return "\\n";
    default:
      if (byte < 0x20 || byte == 0x7f) return std::string("\\x") + kHex[byte >> 4] + kHex[byte & 15];
      return std::string(1, c);
  }
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\\' || c == '\'' ? std::string("\\") + c : shown_byte(c);
  return out + "'";
}

std::string quoted_excerpt(std::string_view text) {
  constexpr size_t kMostShown = 60;
  if (text.size() <= kMostShown) return quoted(text);
  size_t cut = kMostShown - 3;
  while (cut > 0 && is_utf8_continuation(text[cut])) --cut;
  std::string out = quoted(text.substr(0, cut));
  out.insert(out.size() - 1, "...");
  return out;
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
    auto continuation = [&](size_t i) { return i < line.size() && is_utf8_continuation(line[i]); };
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

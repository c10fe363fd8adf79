// How user text is shown inside error messages.
#include "error.h"

namespace natjoin {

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

std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\\' || c == '\'' ? std::string("\\") + c : shown_byte(c);
  return out + "'";
}

std::string quoted_excerpt(std::string_view text) {
  constexpr size_t kMostShown = 60;
  if (text.size() <= kMostShown) return quoted(text);
  size_t cut = kMostShown - 3;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 sequence
  std::string out = quoted(text.substr(0, cut));
  out.insert(out.size() - 1, "...");
  return out;
}

}  // namespace natjoin

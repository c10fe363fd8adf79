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

}  // namespace natjoin

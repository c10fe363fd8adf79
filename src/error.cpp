// How user text is shown inside messages: quoted, cut, and as a context line.
#include "error.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace natjoin {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The number of bytes of the UTF-8 sequence at the start of `text` when it
// is whole, well formed and not a control character (C0, DEL or C1), or 0.
size_t printable_sequence(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  if (first >= 0x20 && first < 0x7f) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (first >= 0xc2 && first <= 0xdf) {
    length = 2;
  } else if (first >= 0xe0 && first <= 0xef) {
    length = 3;
    if (first == 0xe0) low = 0xa0;
    if (first == 0xed) high = 0x9f;  // no surrogates
  } else if (first >= 0xf0 && first <= 0xf4) {
    length = 4;
    if (first == 0xf0) low = 0x90;
    if (first == 0xf4) high = 0x8f;
  }
  if (length == 0 || text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if ((byte(i) & 0xc0) != 0x80) return 0;
  if (first == 0xc2 && byte(1) <= 0x9f) return 0;  // U+0080 to U+009F, the C1 controls
  // Characters that move or reorder the text around them: the line and
  // paragraph separators (U+2028, U+2029) and the bidirectional controls
  // (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069).
  if (first == 0xe2 && byte(1) == 0x80 && (byte(2) == 0x8e || byte(2) == 0x8f || (byte(2) >= 0xa8 && byte(2) <= 0xae)))
    return 0;
  if (first == 0xe2 && byte(1) == 0x81 && byte(2) >= 0xa6 && byte(2) <= 0xa9) return 0;
  return length;
}

// Calls show(bytes, shown) for each piece of `text` in order: a printable
// character as it is, any other byte as a C escape, so that a message stays
// on one line and shows every byte that is not valid UTF-8. `shown` lasts
// only for the call.
template <typename Show>
void for_each_shown_piece(std::string_view text, Show&& show) {
  while (!text.empty()) {
    size_t length = printable_sequence(text);
    if (length > 0) {
      show(length, text.substr(0, length));
    } else {
      length = 1;
      const unsigned char byte = static_cast<unsigned char>(text[0]);
      const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
      switch (text[0]) {
        case '\t':
          show(1, std::string_view("\\t"));
          break;
        case '\r':
          show(1, std::string_view("\\r"));
          break;
        case '\n':
          show(1, std::string_view("\\n"));
          break;
        default:
          show(1, std::string_view(escape, sizeof escape));
      }
    }
    text.remove_prefix(length);
  }
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

namespace {

std::string shown(std::string_view text, bool quotes) {
  std::string out = quotes ? "'" : "";
  for_each_shown_piece(text, [&](size_t, std::string_view piece) {
    if (quotes && (piece == "\\" || piece == "'")) out += '\\';
    out += piece;
  });
  return quotes ? out + "'" : out;
}

std::string shown_excerpt(std::string_view text, bool quotes) {
  constexpr size_t kMostShown = 60;
  if (text.size() <= kMostShown) return shown(text, quotes);
  size_t cut = kMostShown - 3;
  while (cut > 0 && is_utf8_continuation(text[cut])) --cut;
  std::string out = shown(text.substr(0, cut), quotes);
  out.insert(out.size() - (quotes ? 1 : 0), "...");
  return out;
}

}  // namespace

void fail_with_errno(const std::string& what, const std::string& path, int error) {
  throw Error(what + " " + quoted(path) + ": " + std::strerror(error));
}

std::string quoted(std::string_view text) { return shown(text, true); }

std::string quoted_excerpt(std::string_view text) { return shown_excerpt(text, true); }

std::string excerpt(std::string_view text) { return shown_excerpt(text, false); }

std::string context_line(uint64_t line_number, std::string_view line, size_t focus) {
  constexpr size_t kWidth = 72;  // columns of line text shown at most
  // Each piece shows at least as wide as its bytes, so a window of kWidth
  // columns lies within kWidth bytes on either side of the focus: only those
  // are looked at, however long the line.
  focus = std::min(focus, line.size());
  size_t from = focus > kWidth ? focus - kWidth : 0;
  while (from > 0 && from < line.size() && is_utf8_continuation(line[from])) --from;
  const size_t to = std::min(line.size(), focus + 2 * kWidth);
  struct Piece {
    size_t at;
    std::string shown;  // a copy: an escape's text lasts only for the call that shows it
  };
  std::vector<Piece> pieces;
  size_t at = from;
  for_each_shown_piece(line.substr(from, to - from), [&](size_t bytes, std::string_view shown) {
    pieces.push_back(Piece{at, std::string(shown)});
    at += bytes;
  });
  // The window: from the piece a third of the width before the focus, then
  // filled to the right, and to the left at the end of the line.
  size_t begin = 0;
  while (begin + 1 < pieces.size() && pieces[begin + 1].at + kWidth / 3 <= focus) ++begin;
  size_t used = 0, end = begin;
  while (end < pieces.size() && used + pieces[end].shown.size() <= kWidth) used += pieces[end++].shown.size();
  while (begin > 0 && used + pieces[begin - 1].shown.size() <= kWidth) used += pieces[--begin].shown.size();
  const bool cut_before = begin > 0 || from > 0;
  const bool cut_after = end < pieces.size() || to < line.size();
  std::string out = "    " + std::to_string(line_number) + " | " + (cut_before ? "..." : "");
  for (size_t i = begin; i < end; ++i) out += pieces[i].shown;
  return out + (cut_after ? "..." : "") + "\n";
}

}  // namespace natjoin

// Whitespace normalisers shared by the parsers.
#include "normalize.h"

namespace natjoin {

std::string tomor(std::string text) {
  std::string out;
  out.reserve(text.size());
  bool previous_was_space = true;  // drops a leading run entirely
  for (char c : text) {
    bool space = is_space_byte(c);
    if (!(space && previous_was_space)) out.push_back(c);
    previous_was_space = space;
  }
  // A trailing run has shrunk to one whitespace character; drop it.
  if (!out.empty() && is_space_byte(out.back())) out.pop_back();
  return out;
}

std::string_view trim_spaces(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string lenyeg(std::string text) { return std::string(trim_spaces(text)); }

}  // namespace natjoin

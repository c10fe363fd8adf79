// The lines of an input text held in memory, their numbers, and the one place
// that locates an error: names its file and line and shows the line under it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

namespace natjoin {

// Takes the next line off the front of `rest` into `line` and returns true,
// or returns false when `rest` is empty. A line ends at a line feed or at the
// end of `rest`; one carriage return before that end is not part of the line.
inline bool next_line(std::string_view& rest, std::string_view& line) {
  if (rest.empty()) return false;
  size_t end = rest.find('\n');
  line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

// The line feeds in `text`. Sixteen bytes at a time where the processor
// has SSE2, counted in bytes and summed every 255 rounds: std::count widens
// every byte's count to 64 bits, which takes several times as long.
uint64_t count_line_feeds(std::string_view text);

// A line of the input: its 1-based number and its text (a view into the
// input text, which outlives it).
struct Place {
  uint64_t number = 1;
  std::string_view line;
};

// Returns the message "SOURCE:LINE: message" for the line at `place` of the
// input named `source_name`, with that line as its context, shown around
// `fragment` when the line is long. Errors and warnings alike are located
// this way.
Error located_message(const std::string& source_name, const Place& place, const std::string& message,
                      std::string_view fragment = {});

// The place of the byte at `offset` of `text`: its line's number and text.
// Counts the lines before it, so it costs a pass over them.
Place place_of(std::string_view text, size_t offset);

// Reads lines out of a text it does not own; the text outlives the reader and
// every line view it hands out. A UTF-8 byte order mark at the start is
// skipped. Lines end as next_line() says; a text that ends with a line feed
// has no further, empty line after it.
class LineReader {
 public:
  LineReader(std::string_view text, std::string source_name);

  // Sets `line` to the next line and returns true, or returns false at the
  // end of the text.
  bool next(std::string_view& line);

  // Goes on with `text`, the next piece of the same input, its lines
  // numbered on from the last line of the piece before.
  void continue_with(std::string_view text) { rest_ = text; }

  // The text after the line that next() returned last.
  std::string_view rest() const { return rest_; }
  // Moves past the first `bytes` of rest(), `lines` whole lines that end
  // with a line feed, the last of them `last`: as that many next() would.
  void skip_lines(size_t bytes, uint64_t lines, std::string_view last) {
    rest_.remove_prefix(bytes);
    line_number_ += lines;
    line_ = last;
  }

  // Moves past empty lines; returns true iff a line that is not empty
  // follows, which next() then returns.
  bool skip_empty_lines();

  // The line that next() returned last (line 1, empty, before the first).
  Place place() const { return Place{line_number_ > 0 ? line_number_ : 1, line_}; }

  // located_message() in this reader's input.
  Error message_at(const Place& place, const std::string& message, std::string_view fragment = {}) const {
    return located_message(source_name_, place, message, fragment);
  }

  const std::string& source_name() const { return source_name_; }

  // message_at() for the line that next() returned last.
  Error error_here(const std::string& message, std::string_view fragment = {}) const {
    return message_at(place(), message, fragment);
  }

  // Runs parse() and returns its result; an (unlocated) Error it throws comes
  // out located at the line that next() returned last.
  template <typename Parse>
  auto located(Parse&& parse) const -> decltype(parse()) {
    try {
      return parse();
    } catch (const Error& e) {
      throw error_here(e.what(), e.fragment());
    }
  }

 private:
  std::string_view rest_;
  std::string_view line_;  // the line that next() returned last
  std::string source_name_;
  uint64_t line_number_ = 0;  // an input may have more lines than an int counts
};

}  // namespace natjoin

// The exception types of natjoin. Every failure travels up as one of them
// to run(), which prints one message and picks the exit code.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace natjoin {

// A text that breaks the input format, described without its location.
// Thrown by the parsers of the data model; the line reader catches it and
// rethrows it as an Error that names the file and the line.
class FormatError : public std::runtime_error {
 public:
  // `fragment` is the text at fault, as it stands in the line, if known.
  explicit FormatError(const std::string& what, std::string fragment = {})
      : std::runtime_error(what), fragment_(std::move(fragment)) {}
  const std::string& fragment() const { return fragment_; }

 private:
  std::string fragment_;
};

// A failure to report to the user: what() is the complete message, without
// the "natjoin: error: " prefix; context() is empty or lines to show under
// it (the input line at fault), each ending with a line end.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what, std::string context = {})
      : std::runtime_error(what), context_(std::move(context)) {}
  const std::string& context() const { return context_; }

 private:
  std::string context_;
};

// The reader of the output, a pipe, has gone. Not a failure to report: run()
// ends quietly, with the status of a process that SIGPIPE ended.
struct BrokenPipe {};

// Returns `c` as a message shows it: itself, or a C escape for a control byte.
std::string shown_byte(char c);

// Returns `text` between single quotes, with control bytes, the backslash
// and the quote written as C escapes, so that a message stays on one line.
std::string quoted(std::string_view text);

// quoted() for a piece of the input, which may be long: cut to its first
// 57 bytes or so, followed by "...", when it is longer than 60.
std::string quoted_excerpt(std::string_view text);

}  // namespace natjoin

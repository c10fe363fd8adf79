// The one error type of natjoin, and how input text is shown in messages.
// Every failure travels up as an Error to run(), which prints one message and
// picks the exit code.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace natjoin {

// A failure to report to the user. what() is the message without the
// "natjoin: error: " prefix. A parser of the data model throws it unlocated,
// with the fragment of its text at fault; the line reader (LineReader::located)
// rethrows it located: "FILE:LINE: message", with the line at fault as its
// context.
class Error : public std::runtime_error {
 public:
  // `fragment` is the text at fault, as it stands in its line, if known;
  // `context` is empty or lines to show under the message, each ending with a
  // line end.
  explicit Error(const std::string& message, std::string fragment = {}, std::string context = {})
      : std::runtime_error(message), fragment_(std::move(fragment)), context_(std::move(context)) {}
  const std::string& fragment() const { return fragment_; }
  const std::string& context() const { return context_; }

 private:
  std::string fragment_;
  std::string context_;
};

// The reader of the output, a pipe, has gone. Not a failure to report: run()
// ends quietly, with the status of a process that SIGPIPE ended.
struct BrokenPipe {};

// Throws the Error "WHAT 'PATH': REASON", the reason told by `error` (an
// errno value).
[[noreturn]] void fail_with_errno(const std::string& what, const std::string& path, int error);

// Returns `text` between single quotes, with control bytes, bytes that are
// not valid UTF-8, the backslash and the quote written as C escapes, so that
// a message stays on one line and shows what the bytes are.
std::string quoted(std::string_view text);

// quoted() for a piece of the input, which may be long: cut to its first
// 57 bytes or so, followed by "...", when it is longer than 60.
std::string quoted_excerpt(std::string_view text);

// A piece of the input as it stands, without quotes around it: control
// bytes and bytes that are not valid UTF-8 written as C escapes, cut as
// quoted_excerpt() cuts.
std::string excerpt(std::string_view text);

// The context line of an error: "    LINE | TEXT" and a line end, where TEXT
// is `line` with control bytes escaped, cut to a window around the byte at
// `focus` (marked by "..." where cut) when it is long.
std::string context_line(uint64_t line_number, std::string_view line, size_t focus);

}  // namespace natjoin

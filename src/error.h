// The two exception types of natjoin. Every failure travels up as one of
// them to run(), which prints one message and picks the exit code.
#pragma once

#include <stdexcept>
#include <string>

namespace natjoin {

// A text that breaks the input format, described without its location.
// Thrown by the parsers of the data model; the line reader catches it and
// rethrows it as an Error that names the file and the line.
class FormatError : public std::runtime_error {
 public:
  explicit FormatError(const std::string& what) : std::runtime_error(what) {}
};

// A failure to report to the user: what() is the complete message, without
// the "natjoin: error: " prefix.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what) : std::runtime_error(what) {}
};

// Returns `text` between single quotes, with control bytes, the backslash
// and the quote written as C escapes, so that a message stays on one line.
std::string quoted(std::string_view text);

}  // namespace natjoin

// The program: the command line -> the stages in order (read, parse,
// evaluate, write, commit) -> the output file, warnings, at most one error
// message, and the exit status.
#pragma once

#include <iosfwd>

namespace natjoin {

// Exit statuses.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // an input, format or output problem
constexpr int kExitUsage = 2;
constexpr int kExitBrokenPipe = 128 + 13;  // as a shell shows a process that SIGPIPE ended

// Runs natjoin with the given command line: options, then INPUT and OUTPUT.
// Prints warnings and at most one error message to `err` (or the help and
// version texts to `out`), and returns the exit status. Never throws.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace natjoin

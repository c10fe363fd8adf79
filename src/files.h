// Reading a whole input file, and replacing an output file safely.
#pragma once

#include <string>
#include <string_view>

#include "bulk_allocator.h"

namespace natjoin {

// Returns the whole content of the file at `path`. Throws Error naming the
// file and the reason when it cannot be opened or read, or is a directory.
BulkVector<char> read_whole_file(const std::string& path);

// An output file that is only replaced when everything has been written.
// For a regular file, or a path that does not exist yet, the text goes to a
// temporary file in the same directory, which commit() renames over the
// target, keeping an existing file's permission bits; a symbolic link is
// followed and its target replaced. Any other target (a terminal, a pipe,
// /dev/null) is written in place. Without commit(), the temporary file is
// removed and the target left as it was.
class OutputFile {
 public:
  // Throws Error when the file cannot be created.
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Appends `text`; buffered. Throws Error on a write failure.
  void write(std::string_view text);
  // Flushes, closes and puts the file in place. Throws Error on failure.
  void commit();

 private:
  void flush();
  void write_all(std::string_view text);
  [[noreturn]] void fail(const char* what);

  std::string path_;       // as the user gave it, for messages
  std::string target_;     // the file to replace
  std::string temporary_;  // empty when writing in place
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace natjoin

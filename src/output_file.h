// The last stage's end: the output text, in large pieces -> the output,
// written in place through an open descriptor or replacing a file safely
// (OutputFile).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>

#include <string>
#include <string_view>

namespace natjoin {

// The output. A path that names a descriptor ("-" standard output;
// /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N
// descriptors 0, 1, 2 and N) is written in place through that descriptor, at
// its position, in its mode (append included), and never truncated; so is a
// regular file that the process already has open for writing, whatever the
// path that reaches it (the shell's redirection of standard output). Any
// other path is opened as a shell redirection opens it, the kernel following
// symbolic links; what it reaches is written in place when it is not a
// regular file (a terminal, a pipe, /dev/null). A regular file, or a path
// that does not exist yet, is replaced: the text goes to a temporary file in
// the directory of the file reached (unnamed where the file system allows
// it), which commit() flushes to disk and puts in place, with the replaced
// file's owner, group (where the process may set it), permission bits, ACL
// and extended attributes, or as a redirection would make a new file; the
// directory is flushed after. Another user's file, whose owner the process
// may not give its replacement, is refused before anything is written.
// Without commit(), nothing is left behind: the temporary file goes, and so
// does a file that natjoin created to follow a link, each only while it is
// still the one natjoin made. A signal that would end the process removes
// them as well before it does; a named temporary file is locked while its
// run lives, and what a run that could not clean up (SIGKILL) left is removed
// by the next run that needs a named one there.
class OutputFile {
 public:
  // Throws Error when the output cannot be opened or its temporary file
  // cannot be created.
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes `text`, unbuffered: the caller hands it large pieces. Waits for a
  // non-blocking descriptor to take it. Throws BrokenPipe when the reader of
  // a pipe has gone, Error on any other write failure.
  void write(std::string_view text);
  // Puts the file in place. Throws Error when it cannot; the old file is
  // then as it was.
  void commit();
  // True when the text goes to a temporary file that replaces the output on
  // commit(), false when it is written in place.
  bool replaces() const { return dir_fd_ >= 0; }

  // The end of the file that commit() replaces: its last `most` bytes, and
  // whether they are all of it. Empty when it replaces none (a new file, an
  // output written in place) or the file cannot be read.
  struct Tail {
    std::string text;
    bool whole = true;
  };
  Tail replaced_tail(size_t most) const;
  // True when the text is written in place to a terminal.
  bool to_terminal() const { return dir_fd_ < 0 && fd_ >= 0 && ::isatty(fd_) == 1; }

 private:
  bool take_named_descriptor();
  bool take_open_writer(const struct stat& info);
  void replace_reached_file(bool is_link, bool created, const struct stat& info);
  void open_replacement(const std::string& directory, const std::string& name, bool replaces);
  void create_named_temporary(mode_t mode);
  void keep_owner();
  void carry_over_attributes();
  void copy_extended_attributes();
  void clean_up();
  [[noreturn]] void fail(const char* what, int error);

  std::string path_;           // as the user gave it, for messages
  int fd_ = -1;                // where the text goes
  bool own_fd_ = true;         // false for a descriptor the path names: never closed
  int replaced_fd_ = -1;       // the file replaced, for its attributes; -1 for a new one
  int dir_fd_ = -1;            // the directory of the replaced file, or -1 when writing in place
  bool dir_syncable_ = false;  // dir_fd_ can be flushed (it is not only a path)
  std::string name_;           // the replaced file's name in that directory
  std::string temporary_;      // the temporary file's name there; empty while it has none
  ino_t temporary_inode_ = 0;
  bool created_target_ = false;  // natjoin created the (empty) file `name_` by following a link
  ino_t created_inode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  mode_t mode_ = 0;
  // Bytes written to the temporary file, and those whose writing to disk has
  // been started, every kFlushStep bytes.
  static constexpr uint64_t kFlushStep = 8 << 20;
  uint64_t written_ = 0, flushed_ = 0;
};

}  // namespace natjoin

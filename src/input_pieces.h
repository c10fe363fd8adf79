// The input read in pieces for a run too large for memory: windows of whole
// lines, from a file read from start to end, or cut from a text in memory
// (InputPieces).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace natjoin {

class InputPieces {
 public:
  // The file at `path` ("-": standard input), read in windows of about
  // `window` bytes. Throws Error naming the file when it cannot be opened or
  // read, or is a folder.
  InputPieces(const std::string& path, size_t window);
  // A text in memory, which outlives this, cut into windows of about
  // `window` bytes.
  InputPieces(std::string_view text, size_t window);
  ~InputPieces();
  InputPieces(const InputPieces&) = delete;
  InputPieces& operator=(const InputPieces&) = delete;

  // Sets `lines` to the next window: whole lines, each with its line end,
  // but for a last line without one; a line longer than the window comes
  // whole. The view lasts until the next call. Returns false at the end.
  bool next(std::string_view& lines);

  // Reads ahead until the input ends or more than `most` bytes are held;
  // true when the whole input is held (held()), false when next() is to
  // read it in windows. Before the first next().
  bool read_whole(uint64_t most);
  std::string_view held() const { return std::string_view(buffer_.data(), held_); }

  // The bytes handed out so far, and the size of the input when known (0
  // when not), for the progress line.
  uint64_t done() const { return done_; }
  uint64_t size() const { return size_; }

 private:
  void fill();

  std::string path_;
  int fd_ = -1;
  bool own_fd_ = true;     // false for standard input
  std::string_view text_;  // a text in memory: what is left of it
  std::vector<char> buffer_;
  size_t held_ = 0, handed_ = 0;  // bytes in the buffer, and those handed out
  size_t window_;
  bool end_ = false;
  uint64_t done_ = 0, size_ = 0;
};

}  // namespace natjoin

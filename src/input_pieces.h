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
  // `window` bytes, within a memory `budget`: a line longer than
  // longest_line(budget) is an error. Throws Error naming the file when it
  // cannot be opened or read, or is a folder.
  InputPieces(const std::string& path, size_t window, uint64_t budget);
  // A text in memory, which outlives this, cut into windows of about
  // `window` bytes.
  InputPieces(std::string_view text, size_t window);
  ~InputPieces();
  InputPieces(const InputPieces&) = delete;
  InputPieces& operator=(const InputPieces&) = delete;

  // Sets `lines` to the next window: whole lines, each with its line end,
  // but for a last line without one; a line longer than the window comes
  // whole. The view lasts until the next call. Returns false at the end.
  // Throws Error, located at the line, for a line of the file longer than
  // the budget allows, having held no more of it than that.
  bool next(std::string_view& lines);

  // Reads ahead until the input ends or more than `most` bytes are held,
  // holding no more than one byte beyond them; true when the whole input is
  // held (held()), false when next() is to read it in windows. Before the
  // first next().
  bool read_whole(uint64_t most);
  std::string_view held() const { return std::string_view(buffer_.data(), held_); }

  // The bytes handed out so far, and the size of the input when known (0
  // when not), for the progress line.
  uint64_t done() const { return done_; }
  uint64_t size() const { return size_; }

 private:
  void fill();
  // Throws the error of `line`, too long, after the lines `before` of the
  // present window.
  [[noreturn]] void fail_line_too_long(std::string_view before, std::string_view line) const;

  std::string path_;
  int fd_ = -1;
  bool own_fd_ = true;     // false for standard input
  std::string_view text_;  // a text in memory: what is left of it
  std::vector<char> buffer_;
  size_t held_ = 0, handed_ = 0;  // bytes in the buffer, and those handed out
  size_t window_;
  uint64_t budget_ = 0, longest_line_ = UINT64_MAX;  // a text in memory has no limit: it is held already
  bool end_ = false;
  uint64_t done_ = 0, size_ = 0;
  uint64_t lines_ = 0;  // the line ends handed out, for the place of a line too long
};

}  // namespace natjoin

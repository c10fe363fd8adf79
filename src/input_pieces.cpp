// Reading the input window by window, each cut after a line end.
#include "input_pieces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "error.h"
#include "line_reader.h"
#include "memory_budget.h"

namespace natjoin {

InputPieces::InputPieces(const std::string& path, size_t window, uint64_t budget)
    : path_(path), window_(std::max<size_t>(window, 1)), budget_(budget), longest_line_(longest_line(budget)) {
  own_fd_ = path != "-";
  fd_ = own_fd_ ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
  if (fd_ < 0) fail_with_errno("cannot open input file", path, errno);
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && own_fd_) size_ = static_cast<uint64_t>(info.st_size);
  if (S_ISDIR(info.st_mode)) {
    if (own_fd_) ::close(fd_);
    fd_ = -1;
    fail_with_errno("cannot read input file", path, EISDIR);
  }
  buffer_.resize(window_);
}

bool InputPieces::read_whole(uint64_t most) {
  while (!end_ && held_ <= most) {
    if (held_ == buffer_.size()) buffer_.resize(static_cast<size_t>(std::min<uint64_t>(2 * buffer_.size(), most + 1)));
    fill();
  }
  return end_;
}

InputPieces::InputPieces(std::string_view text, size_t window)
    : text_(text), window_(std::max<size_t>(window, 1)), size_(text.size()) {}

InputPieces::~InputPieces() {
  if (fd_ >= 0 && own_fd_) ::close(fd_);
}

// Reads into the buffer, after the bytes it holds that were not handed out,
// until it is full or the file ends.
void InputPieces::fill() {
  std::memmove(buffer_.data(), buffer_.data() + handed_, held_ - handed_);
  held_ -= handed_;
  handed_ = 0;
  // A buffer that read ahead goes back to the window's size once emptied.
  if (buffer_.size() > 2 * window_ && held_ < window_) {
    buffer_.resize(window_);
    buffer_.shrink_to_fit();
  }
  while (!end_ && held_ < buffer_.size()) {
    const ssize_t got = ::read(fd_, buffer_.data() + held_, buffer_.size() - held_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail_with_errno("cannot read input file", path_, errno);
    if (got == 0) end_ = true;
    held_ += static_cast<size_t>(got);
  }
}

bool InputPieces::next(std::string_view& lines) {
  if (fd_ < 0) {
    if (text_.empty()) return false;
    size_t cut = text_.size() <= window_ ? text_.size() : text_.find('\n', window_ - 1);
    cut = cut == std::string_view::npos ? text_.size() : std::min(cut + 1, text_.size());
    lines = text_.substr(0, cut);
    text_.remove_prefix(cut);
    done_ += cut;
    return true;
  }
  for (;;) {
    fill();
    if (held_ == 0) return false;
    const std::string_view held(buffer_.data(), held_);
    // A buffer that read ahead is handed out a window at a time too.
    size_t last = held_ > window_ ? held.find('\n', window_ - 1) : std::string_view::npos;
    if (last == std::string_view::npos) last = held.rfind('\n');
    // A last line without a line end.
    if (last == std::string_view::npos && end_ && held_ <= longest_line_) last = held_ - 1;
    if (last != std::string_view::npos) {
      lines = held.substr(0, last + 1);
      // Only a buffer that read ahead holds a window longer than the longest
      // line: its lines before the window's size are shorter than that,
      // and the last, which crosses it, is measured.
      if (lines.size() > longest_line_ + 1) {
        const size_t start = lines.rfind('\n', lines.size() - 2) + 1;  // 0 when there is none
        const size_t length = lines.size() - 1 - start;
        if (length > longest_line_) fail_line_too_long(lines.substr(0, start), lines.substr(start, length));
      }
      handed_ = last + 1;
      done_ += handed_;
      lines_ += count_line_feeds(lines);
      return true;
    }
    // A line longer than the window, held whole up to the longest line the
    // budget allows, and a byte more that tells it is longer: the line
    // starts the buffer, and its end (or the file's) must be found within.
    if (held_ > longest_line_) fail_line_too_long({}, held);
    buffer_.resize(static_cast<size_t>(std::min<uint64_t>(2 * uint64_t{buffer_.size()}, longest_line_ + 1)));
  }
}

void InputPieces::fail_line_too_long(std::string_view before, std::string_view line) const {
  const uint64_t number = lines_ + 1 + static_cast<uint64_t>(std::count(before.begin(), before.end(), '\n'));
  throw located_message(
      path_, Place{number, line.substr(0, 4096)},
      "the line is too long for the memory budget of " + size_text(budget_) + ": " + std::to_string(line.size()) +
          " bytes of it read, where a line may take an eighth of the budget (" + std::to_string(longest_line_) +
          " bytes); to read it, give --memory more than eight times its length");
}

}  // namespace natjoin

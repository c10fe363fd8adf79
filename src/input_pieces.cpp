// Reading the input window by window, each cut after a line end.
#include "input_pieces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "error.h"

namespace natjoin {

InputPieces::InputPieces(const std::string& path, size_t window) : path_(path), window_(std::max<size_t>(window, 1)) {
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
    if (held_ == buffer_.size()) buffer_.resize(2 * buffer_.size());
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
    if (last == std::string_view::npos) last = end_ ? held_ - 1 : held.rfind('\n');
    if (last != std::string_view::npos) {
      lines = held.substr(0, last + 1);
      handed_ = last + 1;
      done_ += handed_;
      return true;
    }
    buffer_.resize(2 * buffer_.size());  // a line longer than the window
  }
}

}  // namespace natjoin

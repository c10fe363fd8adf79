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
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) fail_with_errno("cannot open input file", path, errno);
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) size_ = static_cast<uint64_t>(info.st_size);
  if (S_ISDIR(info.st_mode)) fail_with_errno("cannot read input file", path, EISDIR);
  buffer_.resize(window_);
}

InputPieces::InputPieces(std::string_view text, size_t window)
    : text_(text), window_(std::max<size_t>(window, 1)), size_(text.size()) {}

InputPieces::~InputPieces() {
  if (fd_ >= 0) ::close(fd_);
}

// Reads into the buffer, after the bytes it holds that were not handed out,
// until it is full or the file ends.
void InputPieces::fill() {
  std::memmove(buffer_.data(), buffer_.data() + handed_, held_ - handed_);
  held_ -= handed_;
  handed_ = 0;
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
    const size_t last = end_ ? held_ - 1 : held.rfind('\n');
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

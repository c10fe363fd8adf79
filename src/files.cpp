// File input and output through POSIX calls, so that every failure is seen
// and reported with its reason.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "error.h"

namespace natjoin {

namespace {

[[noreturn]] void fail_with_errno(const std::string& what, const std::string& path, int error) {
  throw Error(what + " " + quoted(path) + ": " + std::strerror(error));
}

constexpr size_t kBufferSize = 1 << 20;

}  // namespace

BulkVector<char> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_with_errno("cannot open input file", path, errno);
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    fail_with_errno("cannot read input file", path, EISDIR);
  }
  // Read straight into the result, growing it when the file is not regular
  // or grew since fstat.
  BulkVector<char> content;
  size_t size = 0;
  content.resize(S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) + 1 : kBufferSize);
  for (;;) {
    if (size == content.size()) content.resize(2 * content.size());
    ssize_t got = ::read(fd, content.data() + size, content.size() - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      fail_with_errno("cannot read input file", path, error);
    }
    if (got == 0) break;
    size += static_cast<size_t>(got);
  }
  ::close(fd);
  content.resize(size);
  return content;
}

OutputFile::OutputFile(const std::string& path) : path_(path), target_(path) {
  buffer_.reserve(kBufferSize);
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) {
      target_ = resolved;
    } else if (errno != ENOENT) {
      fail_with_errno("cannot write output file", path, errno);
    } else {
      // A link to a file yet to be made: make the file it names, as open()
      // would, and keep the link.
      ssize_t length = ::readlink(path.c_str(), resolved, sizeof resolved - 1);
      if (length < 0) fail_with_errno("cannot write output file", path, errno);
      std::string link(resolved, static_cast<size_t>(length));
      size_t slash = path.rfind('/');
      target_ = link.front() == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
  }
  bool exists = ::stat(target_.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) fail_with_errno("cannot write output file", path, EISDIR);
  if (exists && !S_ISREG(info.st_mode)) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) fail_with_errno("cannot open output file", path, errno);
    return;
  }
  // A replaced file keeps its permission bits (and may be read-only to us:
  // then refuse, as writing it in place would). A new file gets 0666 less
  // the umask, as open() would give it.
  mode_t mode;
  if (exists) {
    if (::access(target_.c_str(), W_OK) != 0) fail_with_errno("cannot open output file", path, errno);
    mode = info.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  temporary_ = target_ + ".natjoin-XXXXXX";
  fd_ = ::mkstemp(temporary_.data());
  if (fd_ < 0) {
    temporary_.clear();
    // A missing directory is reported as such; otherwise say what was refused.
    fail_with_errno(errno == ENOENT ? "cannot open output file" : "cannot create a temporary file beside output file",
                    path, errno);
  }
  if (::fchmod(fd_, mode) != 0) fail("cannot open output file");
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void OutputFile::fail(const char* what) {
  int error = errno;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  fail_with_errno(what, path_, error);
}

void OutputFile::write(std::string_view text) {
  if (text.size() < kBufferSize / 2 && buffer_.size() + text.size() <= kBufferSize) {
    buffer_.append(text);
    return;
  }
  flush();
  if (text.size() < kBufferSize / 2) {
    buffer_.append(text);
  } else {
    write_all(text);
  }
}

void OutputFile::flush() {
  write_all(buffer_);
  buffer_.clear();
}

void OutputFile::write_all(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("cannot write output file");
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

void OutputFile::commit() {
  flush();
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    fail("cannot write output file");
  }
  if (!temporary_.empty()) {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail("cannot replace output file");
    temporary_.clear();
  }
}

}  // namespace natjoin

// Reading the input file whole, through POSIX calls, so that every failure
// is seen and reported with its reason; a large file in pieces on all
// threads.
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "error.h"
#include "parallel.h"

namespace natjoin {

namespace {

constexpr size_t kFirstReadSize = 1 << 20;  // for an input of unknown size
constexpr size_t kParallelReadPiece = 8 << 20;

}  // namespace

BulkVector<char> read_whole_file(const std::string& path) {
  const bool standard_input = path == "-";
  int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_with_errno("cannot open input file", path, errno);
  auto close_input = [&] {
    if (!standard_input) ::close(fd);
  };
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close_input();
    fail_with_errno("cannot read input file", path, EISDIR);
  }
  // Read straight into the result, growing it when the file is not regular
  // or grew since fstat. Standard input may stand anywhere in a regular file.
  BulkVector<char> content;
  size_t size = 0;
  const bool sized = S_ISREG(info.st_mode) && !standard_input;
  content.resize(sized ? static_cast<size_t>(info.st_size) + 1 : kFirstReadSize);
  if (sized && content.size() > kParallelReadPiece) {
    // A large file is read in pieces on all threads, so that the kernel's
    // work for the fresh memory it fills is shared among the cores. A piece
    // that comes back short (the file shrank) or fails, or a file that cannot
    // be read at an offset, sends the read back to the start, in order below,
    // which reports any error.
    const size_t expected = content.size() - 1;
    const size_t pieces = (expected + kParallelReadPiece - 1) / kParallelReadPiece;
    std::atomic<bool> whole{true};
    run_tasks(pieces, [&](size_t k) {
      const size_t offset = k * kParallelReadPiece, bytes = std::min(kParallelReadPiece, expected - offset);
      for (size_t done = 0; done < bytes && whole.load(std::memory_order_relaxed);) {
        const ssize_t got =
            ::pread(fd, content.data() + offset + done, bytes - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) whole = false;
        if (got > 0) done += static_cast<size_t>(got);
      }
    });
    // pread leaves the file's offset where it was, at the start.
    if (whole && ::lseek(fd, static_cast<off_t>(expected), SEEK_SET) == static_cast<off_t>(expected)) size = expected;
  }
  for (;;) {
    if (size == content.size()) content.resize(2 * content.size());
    ssize_t got = ::read(fd, content.data() + size, content.size() - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      close_input();
      fail_with_errno("cannot read input file", path, error);
    }
    if (got == 0) break;
    size += static_cast<size_t>(got);
  }
  close_input();
  content.resize(size);
  return content;
}

}  // namespace natjoin

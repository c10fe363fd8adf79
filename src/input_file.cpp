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

std::optional<BulkVector<char>> read_whole_file(const std::string& path, uint64_t most) {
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
  // Grown no further than one byte past `most`, which tells that the input
  // holds more.
  const uint64_t largest = most == std::numeric_limits<uint64_t>::max() ? most : most + 1;
  content.resize(static_cast<size_t>(
      std::min<uint64_t>(sized ? static_cast<uint64_t>(info.st_size) + 1 : kFirstReadSize, largest)));
  if (sized && content.size() == static_cast<uint64_t>(info.st_size) + 1 && content.size() > kParallelReadPiece) {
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
    if (size == content.size()) {
      if (size >= largest) break;
      content.resize(static_cast<size_t>(std::min<uint64_t>(2 * uint64_t{content.size()}, largest)));
    }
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
  if (size > most) return std::nullopt;
  content.resize(size);
  return content;
}

}  // namespace natjoin

// Unnamed temporary files: made, appended to and read back through POSIX
// calls, every failure reported with the folder and its reason.
#include "out_of_core/spill_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "error.h"
#include "out_of_core/write_behind.h"

namespace natjoin {

namespace {

// A named file in `folder`, removed before any signal can end the process
// with it still named; -1 and errno set when it cannot be made.
int named_then_removed(const std::string& folder) {
  std::string path = folder + "/.natjoin-spill-XXXXXX";
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  sigset_t all, before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  const int error = errno;
  if (fd >= 0) ::unlink(name.data());
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return fd;
}

}  // namespace

SpillFile::SpillFile(const std::string& folder) : folder_(folder) {
  fd_ = ::openat(AT_FDCWD, folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Kernels and file systems without unnamed files say so in several ways;
  // a folder that is missing or closed to natjoin says so the same way to
  // both calls.
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) fd_ = named_then_removed(folder);
  if (fd_ < 0) fail_with_errno("cannot create a temporary file in folder", folder, errno);
}

SpillFile::~SpillFile() {
  behind_.reset();  // before the descriptor goes
  if (fd_ >= 0) ::close(fd_);
}

void SpillFile::write_behind(size_t most_waiting) {
  if (!behind_)
    behind_ = std::make_unique<WriteBehind>([this](std::string_view bytes) { write_on(bytes); }, most_waiting);
}

void SpillFile::append(std::string_view bytes) {
  if (behind_) {
    behind_->hand(bytes);
  } else {
    write_on(bytes);
  }
  size_ += bytes.size();
}

void SpillFile::append_taken(std::string& bytes) {
  const size_t size = bytes.size();
  if (behind_) {
    behind_->take(bytes);
  } else {
    write_on(bytes);
    bytes.clear();
  }
  size_ += size;
}

void SpillFile::settle() {
  if (behind_) behind_->settle();
}

void SpillFile::write_on(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(written_));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) fail_with_errno("cannot write a temporary file in folder", folder_, wrote < 0 ? errno : ENOSPC);
    written_ += static_cast<uint64_t>(wrote);
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
}

void SpillFile::release(FileSpan span) {
  settle();
  // Only room on the disk is at stake: a file system without holes keeps
  // the bytes until the file goes.
  if (span.size > 0)
    (void)::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(span.offset),
                      static_cast<off_t>(span.size));
}

void SpillFile::read(uint64_t offset, uint64_t size, char* to) const {
  if (behind_) behind_->settle();
  while (size > 0) {
    const ssize_t got = ::pread(fd_, to, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) fail_with_errno("cannot read a temporary file in folder", folder_, got < 0 ? errno : EIO);
    offset += static_cast<uint64_t>(got);
    size -= static_cast<uint64_t>(got);
    to += got;
  }
}

}  // namespace natjoin

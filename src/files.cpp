// File input and output through POSIX calls, so that every failure is seen
// and reported with its reason; and the removal of the output's temporary
// file when a signal ends the process.
#include "files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "error.h"
#include "parallel.h"

namespace natjoin {

namespace {

[[noreturn]] void fail_with_errno(const std::string& what, const std::string& path, int error) {
  throw Error(what + " " + quoted(path) + ": " + std::strerror(error));
}

constexpr size_t kFirstReadSize = 1 << 20;  // for an input of unknown size
constexpr size_t kParallelReadPiece = 8 << 20;

// ---- Removal of the output's files when a signal ends the process --------
//
// The handler removes up to two names in one directory: the temporary file
// while it has a name, and a file that natjoin created by following a link.
// They change only while the signals are blocked, so the handler never sees
// them half written.

constexpr int kCleanUpSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kTemporarySlot = 0, kCreatedSlot = 1;

struct PendingRemovals {
  int dir_fd = -1;
  char names[2][NAME_MAX + 1] = {};
};
PendingRemovals pending;

extern "C" void remove_and_reraise(int signal) {
  for (const char* name : pending.names)
    if (name[0] != '\0') ::unlinkat(pending.dir_fd, name, 0);
  // The signal is blocked while its handler runs: it ends the process, as
  // it would have, as soon as the handler returns.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Blocks the clean-up signals for its lifetime.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kCleanUpSignals) sigaddset(&set, signal);
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Installs the handler for each clean-up signal that has its default action;
// one that the caller ignores (nohup, a background job) stays ignored, and
// one with a handler of its own keeps it.
void install_clean_up_handler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal : kCleanUpSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = remove_and_reraise;
    sigemptyset(&action.sa_mask);
    for (int other : kCleanUpSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(signal, &action, nullptr);
  }
}

// REQUIRES: the clean-up signals are blocked.
void set_pending(int slot, int dir_fd, const std::string& name) {
  pending.dir_fd = dir_fd;
  char* target = pending.names[slot];
  if (name.size() > NAME_MAX) {
    target[0] = '\0';
    return;
  }
  std::memcpy(target, name.c_str(), name.size() + 1);
}

// A fresh name for a temporary file: short, so that it fits beside any name.
std::string temporary_name() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static uint64_t state = 0;
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    state = state * 6364136223846793005u + 1442695040888963407u;
    random = state ^ static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 32);
  }
  std::string name = "natjoin-";
  for (int i = 0; i < 8; ++i, random /= 62) name += kLetters[random % 62];
  return name;
}

// Splits `path` into the directory that holds its last component ("." when
// it has no slash) and that component.
void split_path(const std::string& path, std::string& directory, std::string& name) {
  size_t slash = path.rfind('/');
  directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The path of the regular file open at `fd` (described by `info`), which
// `path` reached through links: as /proc tells it, or as realpath resolves
// it; empty when neither names that very file.
std::string reached_path(int fd, const std::string& path, const struct stat& info) {
  auto same_file = [&](const std::string& candidate) {
    struct stat found {};
    return !candidate.empty() && candidate[0] == '/' && ::stat(candidate.c_str(), &found) == 0 &&
           found.st_dev == info.st_dev && found.st_ino == info.st_ino;
  };
  char buffer[PATH_MAX];
  ssize_t length = ::readlink(proc_path(fd).c_str(), buffer, sizeof buffer);
  if (length > 0 && static_cast<size_t>(length) < sizeof buffer) {
    std::string candidate(buffer, static_cast<size_t>(length));
    if (same_file(candidate)) return candidate;
  }
  if (::realpath(path.c_str(), buffer) != nullptr && same_file(buffer)) return buffer;
  return {};
}

// The descriptor that an output path names, or -1.
int named_descriptor(const std::string& path) {
  if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stdin") return STDIN_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const char* digits = path.c_str() + prefix.size();
    const char* end = path.c_str() + path.size();
    unsigned number = 0;
    auto [stop, error] = std::from_chars(digits, end, number);
    if (error == std::errc() && stop == end && number <= INT_MAX) return static_cast<int>(number);
  }
  return -1;
}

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

OutputFile::OutputFile(const std::string& path) : path_(path) {
  const int named = named_descriptor(path);
  if (named >= 0) {
    int flags = ::fcntl(named, F_GETFL);
    if (flags < 0) fail_with_errno("cannot open output file", path, errno);
    if ((flags & O_ACCMODE) == O_RDONLY) fail_with_errno("cannot open output file", path, EBADF);
    fd_ = named;
    own_fd_ = false;
    return;
  }
  // Opened as a redirection opens it, but left as it is: the kernel follows
  // the links and refuses what it would refuse a redirection.
  fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  int error = errno;
  struct stat info {};
  const bool is_link = ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
  bool created = false;
  if (fd_ < 0 && error == ENOENT && is_link) {
    // A link to a file yet to be made: make that file as a redirection
    // would, keeping the link, and remove it again if the run fails.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    error = errno;
    created = fd_ >= 0;
  }
  std::string directory, name;
  if (fd_ < 0) {
    if (error != ENOENT || is_link) fail_with_errno("cannot open output file", path, error);
    if (path.empty() || path.back() == '/')
      fail_with_errno("cannot open output file", path, path.empty() ? ENOENT : EISDIR);
    split_path(path, directory, name);
    open_replacement(directory, name, false);
    return;
  }
  if (::fstat(fd_, &info) != 0) fail("cannot open output file", errno);
  if (!S_ISREG(info.st_mode)) return;  // a terminal, a pipe, a device: written in place
  const std::string reached = is_link ? reached_path(fd_, path, info) : path;
  ::close(fd_);
  fd_ = -1;
  if (reached.empty()) {
    if (created) ::unlink(path.c_str());
    throw Error("cannot open output file " + quoted(path) + ": the file it leads to cannot be located");
  }
  owner_ = info.st_uid;
  group_ = info.st_gid;
  mode_ = info.st_mode & 07777;
  keep_owner_ = !created;
  created_target_ = created;
  created_inode_ = info.st_ino;
  split_path(reached, directory, name);
  open_replacement(directory, name, true);
}

void OutputFile::open_replacement(const std::string& directory, const std::string& name, bool exists) {
  name_ = name;
  dir_fd_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) {
    int error = errno;
    if (created_target_) ::unlink((directory + "/" + name).c_str());
    created_target_ = false;
    fail_with_errno("cannot open output file", path_, error);
  }
  install_clean_up_handler();
  if (created_target_) {
    SignalsBlocked blocked;
    set_pending(kCreatedSlot, dir_fd_, name_);
  }
  if (!exists) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode_ = 0666 & ~mask;
  }
  // Unnamed where the file system allows it, so that even SIGKILL leaves
  // nothing behind; naming it at the end goes through /proc.
  fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd_ >= 0 && ::access(proc_path(fd_).c_str(), F_OK) != 0) {
    ::close(fd_);
    fd_ = -1;
    errno = EOPNOTSUPP;
  }
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      std::string candidate = temporary_name();
      SignalsBlocked blocked;
      fd_ = ::openat(dir_fd_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ >= 0) {
        temporary_ = candidate;
        set_pending(kTemporarySlot, dir_fd_, temporary_);
      } else if (errno != EEXIST) {
        break;
      }
    }
  }
  if (fd_ < 0) fail("cannot create a temporary file beside output file", errno);
}

OutputFile::~OutputFile() { clean_up(); }

void OutputFile::clean_up() {
  SignalsBlocked blocked;
  if (fd_ >= 0 && own_fd_) ::close(fd_);
  fd_ = -1;
  if (dir_fd_ >= 0) {
    if (!temporary_.empty()) ::unlinkat(dir_fd_, temporary_.c_str(), 0);
    struct stat info {};
    if (created_target_ && ::fstatat(dir_fd_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        info.st_ino == created_inode_ && info.st_size == 0)
      ::unlinkat(dir_fd_, name_.c_str(), 0);
    ::close(dir_fd_);
    dir_fd_ = -1;
  }
  temporary_.clear();
  created_target_ = false;
  set_pending(kTemporarySlot, -1, "");
  set_pending(kCreatedSlot, -1, "");
}

void OutputFile::fail(const char* what, int error) {
  clean_up();
  fail_with_errno(what, path_, error);
}

void OutputFile::write(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) {
        clean_up();
        throw BrokenPipe{};
      }
      fail("cannot write output file", errno);
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

void OutputFile::commit() {
  if (dir_fd_ < 0) {  // written in place
    int fd = fd_;
    fd_ = -1;
    if (own_fd_ && ::close(fd) != 0) fail("cannot write output file", errno);
    return;
  }
  // Owner and group first: changing them clears the set-user-ID bits. A
  // process that may not give the file its owner may still give its group.
  struct stat info {};
  if (keep_owner_ && ::fstat(fd_, &info) == 0 && (info.st_uid != owner_ || info.st_gid != group_)) {
    if (::fchown(fd_, owner_, group_) != 0 && info.st_gid != group_) {
      [[maybe_unused]] int ignored = ::fchown(fd_, static_cast<uid_t>(-1), group_);
    }
  }
  if (::fchmod(fd_, mode_) != 0) fail("cannot write output file", errno);
  // A signal from here on ends the process once the file is in place.
  SignalsBlocked blocked;
  if (temporary_.empty()) {
    const std::string unnamed = proc_path(fd_);
    for (int attempt = 0; temporary_.empty(); ++attempt) {
      std::string candidate = temporary_name();
      if (::linkat(AT_FDCWD, unnamed.c_str(), dir_fd_, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporary_ = candidate;
      } else if (errno != EEXIST || attempt == 100) {
        fail("cannot replace output file", errno);
      }
    }
  }
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail("cannot write output file", errno);
  if (::renameat(dir_fd_, temporary_.c_str(), dir_fd_, name_.c_str()) != 0) fail("cannot replace output file", errno);
  temporary_.clear();
  created_target_ = false;
  clean_up();
}

}  // namespace natjoin

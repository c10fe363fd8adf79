// Writing the output, through POSIX calls, so that every failure is seen and
// reported with its reason: in place through an open descriptor, or
// replacing a file as a commit does; and the removal of the output's
// temporary file when a signal ends the process.
#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "error.h"
#include "mechanisms.h"

namespace natjoin {

namespace {

// ---- Removal of the output's files when a signal ends the process --------
//
// The handler removes up to two names in one directory: the temporary file
// while it has a name, and a file that natjoin created by following a link;
// each only while the name still leads to the file that natjoin made (and,
// for the created file, left empty), as the normal clean-up checks it: another
// writer may have put its own file there since. They change only while the
// signals are blocked, so the handler never sees them half written.

// Every signal whose default action ends the process and that a run may be
// sent: the terminal's, the shell's and kill's, timers and resource limits,
// and the real-time signals (the set that clean_up_signals() gives).
constexpr int kCleanUpSignals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGALRM, SIGUSR1,  SIGUSR2,
                                   SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,  SIGIO,   SIGSTKFLT};

sigset_t clean_up_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kCleanUpSignals) sigaddset(&set, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
  return set;
}
constexpr int kTemporarySlot = 0, kCreatedSlot = 1;

struct PendingRemoval {
  char name[NAME_MAX + 1] = {};
  ino_t inode = 0;
  bool only_when_empty = false;
};
struct PendingRemovals {
  int dir_fd = -1;
  PendingRemoval slots[2];
};
PendingRemovals pending;

// Removes `name` in `dir_fd` when it still leads to the file `inode` (empty,
// when `only_when_empty`). Safe in a signal handler.
void remove_if_ours(int dir_fd, const char* name, ino_t inode, bool only_when_empty) {
  struct stat info {};
  if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_ino == inode &&
      (!only_when_empty || info.st_size == 0))
    ::unlinkat(dir_fd, name, 0);
}

extern "C" void remove_and_reraise(int signal) {
  for (const PendingRemoval& slot : pending.slots)
    if (slot.name[0] != '\0') remove_if_ours(pending.dir_fd, slot.name, slot.inode, slot.only_when_empty);
  // The signal is blocked while its handler runs: it ends the process, as
  // it would have, as soon as the handler returns.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Blocks the clean-up signals for its lifetime.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    const sigset_t set = clean_up_signals();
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
  const sigset_t signals = clean_up_signals();
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    struct sigaction current {};
    if (sigismember(&signals, signal) != 1 || ::sigaction(signal, nullptr, &current) != 0 ||
        current.sa_handler != SIG_DFL)
      continue;
    struct sigaction action {};
    action.sa_handler = remove_and_reraise;
    action.sa_mask = signals;
    ::sigaction(signal, &action, nullptr);
  }
}

// REQUIRES: the clean-up signals are blocked.
void set_pending(int slot, int dir_fd, const std::string& name, ino_t inode = 0, bool only_when_empty = false) {
  pending.dir_fd = dir_fd;
  PendingRemoval& target = pending.slots[slot];
  target.inode = inode;
  target.only_when_empty = only_when_empty;
  if (name.size() > NAME_MAX) {
    target.name[0] = '\0';
    return;
  }
  std::memcpy(target.name, name.c_str(), name.size() + 1);
}

// A temporary file's name: this, then eight letters and digits. Hidden, and
// unlike a name a user gives a file, since the next run may remove a file of
// that name that no run holds (remove_leftovers).
constexpr std::string_view kTemporaryPrefix = ".natjoin-temporary-";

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
  std::string name(kTemporaryPrefix);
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

// The descriptor of this process, other than `except`, that is open for
// writing on the file that `info` describes, or -1.
int writer_on(const struct stat& info, int except) {
  auto writes_to_it = [&](int fd) {
    struct stat other {};
    const int flags = fd == except ? -1 : ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && ::fstat(fd, &other) == 0 && other.st_dev == info.st_dev &&
           other.st_ino == info.st_ino;
  };
  // The standard ones first: a redirection's.
  for (int fd : {STDOUT_FILENO, STDERR_FILENO})
    if (writes_to_it(fd)) return fd;
  DIR* open_fds = ::opendir("/proc/self/fd");
  if (open_fds == nullptr) {
    for (int fd = 0; fd < 1024; ++fd)
      if (writes_to_it(fd)) return fd;
    return -1;
  }
  int found = -1;
  while (const dirent* entry = ::readdir(open_fds)) {
    int fd = -1;
    const char* end = entry->d_name + std::strlen(entry->d_name);
    if (std::from_chars(entry->d_name, end, fd).ptr != end || fd == ::dirfd(open_fds)) continue;
    if (writes_to_it(fd)) {
      found = fd;
      break;
    }
  }
  ::closedir(open_fds);
  return found;
}

// Whether `name` is one that temporary_name() makes.
bool is_temporary_name(std::string_view name) {
  constexpr std::string_view kPrefix = kTemporaryPrefix;
  return name.size() == kPrefix.size() + 8 && name.starts_with(kPrefix) &&
         std::all_of(name.begin() + kPrefix.size(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Removes from the folder `dir_fd` the named temporary files that runs ended
// by SIGKILL (or a crash) left: this user's, and locked by no live run. A
// file changed in the last second is left alone, since its run may not have
// locked it yet.
void remove_leftovers(int dir_fd, const std::string& output_name) {
  const int listing = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (folder == nullptr) {
    if (listing >= 0) ::close(listing);
    return;
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Changed within the last second: its run may be about to lock it.
  auto recent = [&](const timespec& changed) {
    return changed.tv_sec > now.tv_sec - 1 || (changed.tv_sec == now.tv_sec - 1 && changed.tv_nsec > now.tv_nsec);
  };
  while (const dirent* entry = ::readdir(folder)) {
    if (!is_temporary_name(entry->d_name) || output_name == entry->d_name) continue;
    const int file = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) continue;
    struct stat info {};
    if (::fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid() &&
        !recent(info.st_ctim) && ::flock(file, LOCK_EX | LOCK_NB) == 0)
      remove_if_ours(dir_fd, entry->d_name, info.st_ino, false);
    ::close(file);
  }
  ::closedir(folder);
}

// Throws the Error "WHAT output file 'PATH': REASON", the reason told by
// `error`; for "-", "WHAT standard output: REASON", since the user may have
// typed no path at all.
[[noreturn]] void fail_output(const char* what, const std::string& path, int error) {
  if (path != "-") fail_with_errno(std::string(what) + " output file", path, error);
  throw Error(std::string(what) + " standard output: " + std::strerror(error));
}

// The extended attribute that holds a file's access ACL.
constexpr const char* kAccessAcl = "system.posix_acl_access";

}  // namespace

bool OutputFile::take_named_descriptor() {
  const int named = named_descriptor(path_);
  if (named < 0) return false;
  int flags = ::fcntl(named, F_GETFL);
  if (flags < 0) fail_output("cannot open", path_, errno);
  if ((flags & O_ACCMODE) == O_RDONLY) fail_output("cannot open", path_, EBADF);
  fd_ = named;
  own_fd_ = false;
  return true;
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (take_named_descriptor()) return;
  // Opened as a redirection opens it, but left as it is: the kernel follows
  // the links and refuses what it would refuse a redirection.
  fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  int error = errno;
  std::optional<SignalsBlocked> creating;
  struct stat info {};
  const bool is_link = ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
  bool created = false;
  if (fd_ < 0 && error == ENOENT && is_link) {
    // A link to a file yet to be made: make that file as a redirection
    // would, keeping the link, and remove it again if the run fails. The
    // signals that clean up wait until they know of it.
    install_clean_up_handler();
    creating.emplace();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    error = errno;
    created = fd_ >= 0;
  }
  std::string directory, name;
  if (fd_ < 0) {
    if (error != ENOENT || is_link) fail_output("cannot open", path, error);
    if (path.empty() || path.back() == '/') fail_output("cannot open", path, path.empty() ? ENOENT : EISDIR);
    split_path(path, directory, name);
    open_replacement(directory, name, false);
    return;
  }
  if (::fstat(fd_, &info) != 0) fail("cannot open", errno);
  if (!S_ISREG(info.st_mode)) return;  // a terminal, a pipe, a device: written in place
  if (!created && take_open_writer(info)) return;
  replace_reached_file(is_link, created, info);
  creating.reset();
}

bool OutputFile::take_open_writer(const struct stat& info) {
  // A file that this process already has open for writing, such as the
  // shell's redirection of standard output, reached by any spelling
  // (//dev/stdout, /proc/thread-self/fd/1, a link to it, or its own name):
  // written in place through that descriptor, which its opener expects.
  const int writer = writer_on(info, fd_);
  if (writer < 0) return false;
  ::close(fd_);
  fd_ = writer;
  own_fd_ = false;
  return true;
}

void OutputFile::replace_reached_file(bool is_link, bool created, const struct stat& info) {
  const std::string reached = is_link ? reached_path(fd_, path_, info) : path_;
  if (reached.empty()) {
    ::close(fd_);
    fd_ = -1;
    // The link stays; the empty file made through it cannot be named.
    throw Error("cannot open output file " + quoted(path_) + ": the file it leads to cannot be located" +
                (created ? " (an empty file was made there)" : ""));
  }
  // The replaced file stays open: its attributes are carried over from it.
  if (created) {
    ::close(fd_);
  } else {
    replaced_fd_ = fd_;
  }
  fd_ = -1;
  owner_ = info.st_uid;
  group_ = info.st_gid;
  // As a write by a redirection would, the new text drops the set-user-ID
  // and set-group-ID bits: they were given to the old content.
  mode_ = info.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID};
  created_target_ = created;
  created_inode_ = info.st_ino;
  std::string directory, name;
  split_path(reached, directory, name);
  open_replacement(directory, name, !created);
}

void OutputFile::open_replacement(const std::string& directory, const std::string& name, bool replaces) {
  name_ = name;
  // Readable where it may be, so that it can be flushed to disk once the
  // file takes its name.
  dir_fd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  dir_syncable_ = dir_fd_ >= 0;
  if (dir_fd_ < 0) dir_fd_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) {
    int error = errno;
    if (created_target_) ::unlink((directory + "/" + name).c_str());
    created_target_ = false;
    fail_output("cannot open", path_, error);
  }
  install_clean_up_handler();
  if (created_target_) {
    SignalsBlocked blocked;
    set_pending(kCreatedSlot, dir_fd_, name_, created_inode_, true);
  }
  // A new file is made as a redirection makes it: 0666 less the umask, or
  // what the folder's default ACL says. A replacement starts private and
  // takes the replaced file's permissions at commit().
  const mode_t mode = replaces ? 0600 : 0666;
  // Unnamed where the file system allows it, so that even SIGKILL leaves
  // nothing behind; naming it at the end goes through /proc.
  fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd_ >= 0 && ::access(proc_path(fd_).c_str(), F_OK) != 0) {
    ::close(fd_);
    fd_ = -1;
    errno = EOPNOTSUPP;
  }
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    create_named_temporary(mode);
  }
  if (fd_ < 0) fail("cannot create a temporary file beside", errno);
  if (replaces) keep_owner();
}

void OutputFile::keep_owner() {
  // Given to whoever runs natjoin, another user's file would be theirs to
  // chmod, and its author could be locked out: refused, as a sticky folder
  // refuses it, before any work is done. A redirection writes in place and
  // keeps the owner.
  if (owner_ == ::geteuid() || ::fchown(fd_, owner_, static_cast<gid_t>(-1)) == 0) return;
  clean_up();
  throw Error("cannot replace output file " + quoted(path_) +
              ": it belongs to another user, and the file put in its place would belong to you; to write it in "
              "place, keeping its owner, use a shell redirection: natjoin INPUT > " +
              quoted(path_));
}

OutputFile::Tail OutputFile::replaced_tail(size_t most) const {
  Tail tail;
  if (replaced_fd_ < 0) return tail;
  // Opened anew for reading: the file was opened for writing only.
  const int fd = ::open(proc_path(replaced_fd_).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    if (fd >= 0) ::close(fd);
    return tail;
  }
  const auto size = static_cast<uint64_t>(info.st_size);
  const uint64_t start = size > most ? size - most : 0;
  tail.whole = start == 0;
  tail.text.resize(static_cast<size_t>(size - start));
  const ssize_t read = ::pread(fd, tail.text.data(), tail.text.size(), static_cast<off_t>(start));
  tail.text.resize(read > 0 ? static_cast<size_t>(read) : 0);
  ::close(fd);
  return tail;
}

void OutputFile::create_named_temporary(mode_t mode) {
  // Locked while this run lives: what a killed run leaves is known by its
  // name and its free lock, and the next run removes it.
  remove_leftovers(dir_fd_, name_);
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    std::string candidate = temporary_name();
    SignalsBlocked blocked;
    fd_ = ::openat(dir_fd_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_EX | LOCK_NB);
      // Still under its name: a run that stopped here for long may have
      // seen the file unlocked, and removed it as a leftover.
      struct stat made {
      }, named{};
      ::fstat(fd_, &made);
      if (::fstatat(dir_fd_, candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != made.st_ino) {
        ::close(fd_);
        fd_ = -1;
        continue;
      }
      temporary_ = candidate;
      temporary_inode_ = made.st_ino;
      set_pending(kTemporarySlot, dir_fd_, temporary_, temporary_inode_);
    } else if (errno != EEXIST) {
      break;
    }
  }
}

OutputFile::~OutputFile() { clean_up(); }

void OutputFile::clean_up() {
  SignalsBlocked blocked;
  if (fd_ >= 0 && own_fd_) ::close(fd_);
  fd_ = -1;
  if (replaced_fd_ >= 0) ::close(replaced_fd_);
  replaced_fd_ = -1;
  if (dir_fd_ >= 0) {
    if (!temporary_.empty()) remove_if_ours(dir_fd_, temporary_.c_str(), temporary_inode_, false);
    if (created_target_) remove_if_ours(dir_fd_, name_.c_str(), created_inode_, true);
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
  fail_output(what, path_, error);
}

void OutputFile::write(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor that its opener made non-blocking, such as a pipe
        // shared with a reader that drains it slowly: wait for room.
        pollfd ready{fd_, POLLOUT, 0};
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      if (errno == EPIPE) {
        clean_up();
        throw BrokenPipe{};
      }
      fail("cannot write", errno);
    }
    text.remove_prefix(static_cast<size_t>(written));
    written_ += static_cast<uint64_t>(written);
  }
  if (kFlushInSteps && dir_fd_ >= 0 && written_ - flushed_ >= kFlushStep) {
    // Starts writing what came so far to disk, without waiting for it, while
    // the next text is made: the flush at commit() then finds little to do.
    ::sync_file_range(fd_, static_cast<off_t>(flushed_), static_cast<off_t>(written_ - flushed_),
                      SYNC_FILE_RANGE_WRITE);
    flushed_ = written_;
  }
}

void OutputFile::carry_over_attributes() {
  // Owner and group first: changing them clears the set-user-ID bits. A
  // process that may not give the file its owner may still give its group.
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && (info.st_uid != owner_ || info.st_gid != group_)) {
    if (::fchown(fd_, owner_, group_) != 0 && info.st_gid != group_) {
      [[maybe_unused]] int ignored = ::fchown(fd_, static_cast<uid_t>(-1), group_);
    }
  }
  // A group that could not be kept gets none of the old group's access.
  const bool other_group = ::fstat(fd_, &info) != 0 || info.st_gid != group_;
  if (other_group) mode_ &= ~mode_t{070};
  // An ACL that the folder's default ACL gave the new file goes: the
  // replaced file's own, if any, comes over below.
  if (::fremovexattr(fd_, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP)
    fail("cannot set the permissions of", errno);
  // A file system that refuses chmod (FAT, some network mounts) gives every
  // file the same permissions: refused, it is no failure, unless the new
  // file would be open to more than the old one.
  if (::fchmod(fd_, mode_) != 0) {
    const int error = errno;
    if (::fstat(fd_, &info) != 0 || (info.st_mode & 07777 & ~mode_) != 0) fail("cannot set the permissions of", error);
  }
  copy_extended_attributes();
  // An ACL carried over sets the group's bits again: cleared, they clear
  // the ACL's mask, and so what its named entries grant.
  if (other_group && ::fchmod(fd_, mode_) != 0) fail("cannot set the permissions of", errno);
}

void OutputFile::copy_extended_attributes() {
  std::vector<char> names(4096), value(4096);
  ssize_t length;
  while ((length = ::flistxattr(replaced_fd_, names.data(), names.size())) < 0 && errno == ERANGE)
    names.resize(2 * names.size());
  if (length < 0) {
    if (errno == ENOTSUP) return;  // the file system keeps none
    fail("cannot read the extended attributes of", errno);
  }
  for (const char* name = names.data(); name < names.data() + length; name += std::strlen(name) + 1) {
    // The capabilities given to the old content are not the new content's,
    // as a write by a redirection would drop them.
    if (std::string_view(name) == "security.capability") continue;
    ssize_t size;
    while ((size = ::fgetxattr(replaced_fd_, name, value.data(), value.size())) < 0 && errno == ERANGE)
      value.resize(2 * value.size());
    if (size >= 0 && ::fsetxattr(fd_, name, value.data(), static_cast<size_t>(size), 0) == 0) continue;
    // The ACL and the user's own attributes must come over; those that the
    // system keeps (security labels, which its policy gives new files) need
    // not.
    const std::string_view which = name;
    if (which == kAccessAcl || which.starts_with("user.")) fail("cannot carry the extended attributes over to", errno);
  }
}

void OutputFile::commit() {
  if (dir_fd_ < 0) {  // written in place
    int fd = fd_;
    fd_ = -1;
    if (own_fd_ && ::close(fd) != 0) fail("cannot write", errno);
    return;
  }
  if (replaced_fd_ >= 0) carry_over_attributes();
  // On disk before it takes the name, and the name on disk after: a crash
  // leaves the old file or the new one, never a part.
  if (::fsync(fd_) != 0 && errno != EINVAL) fail("cannot write", errno);
  // A signal from here on ends the process once the file is in place.
  SignalsBlocked blocked;
  if (temporary_.empty()) {
    const std::string unnamed = proc_path(fd_);
    for (int attempt = 0; temporary_.empty(); ++attempt) {
      std::string candidate = temporary_name();
      if (::linkat(AT_FDCWD, unnamed.c_str(), dir_fd_, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        struct stat made {};
        ::fstat(fd_, &made);
        temporary_ = candidate;
        temporary_inode_ = made.st_ino;
        set_pending(kTemporarySlot, dir_fd_, temporary_, temporary_inode_);
      } else if (errno != EEXIST || attempt == 100) {
        fail("cannot replace", errno);
      }
    }
  }
  // Renamed while still open, and so locked: another run must not take it
  // for a leftover. It was flushed above, so closing it fails no more.
  if (::renameat(dir_fd_, temporary_.c_str(), dir_fd_, name_.c_str()) != 0) fail("cannot replace", errno);
  ::close(fd_);
  fd_ = -1;
  temporary_.clear();
  created_target_ = false;
  if (dir_syncable_ && ::fsync(dir_fd_) != 0 && errno != EINVAL) fail("cannot write", errno);
  clean_up();
}

}  // namespace natjoin

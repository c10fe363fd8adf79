/* Loaded into natjoin with LD_PRELOAD by the output-file tests, to act as a
 * file system that this machine's does not: one without unnamed temporary
 * files (NATJOIN_SHIM_NO_TMPFILE), one that refuses chmod
 * (NATJOIN_SHIM_REFUSE_CHMOD), one slow to rename (NATJOIN_SHIM_RENAME_DELAY,
 * in seconds); and to log the calls that make the output durable, in order,
 * to the file NATJOIN_SHIM_LOG. Loaded by the out-of-core tests, it also
 * plays a long run in a short one: with NATJOIN_SHIM_CLOCK_SPEED=N, the
 * monotonic clock runs N times as fast from the moment it is loaded, and
 * so do timed waits on a condition variable that count by it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void log_call(const char* what) {
  const char* path = getenv("NATJOIN_SHIM_LOG");
  if (path == NULL) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = write(fd, what, strlen(what));
  (void)ignored;
  close(fd);
}

typedef int (*openat_fn)(int, const char*, int, ...);

static int refused_tmpfile(int flags) {
  if ((flags & O_TMPFILE) != O_TMPFILE || getenv("NATJOIN_SHIM_NO_TMPFILE") == NULL) return 0;
  errno = EOPNOTSUPP;
  return 1;
}

static int forward_openat(const char* name, int dir_fd, const char* path, int flags, mode_t mode) {
  openat_fn next = (openat_fn)dlsym(RTLD_NEXT, name);
  return next(dir_fd, path, flags, mode);
}

#define OPENAT(name)                                                         \
  int name(int dir_fd, const char* path, int flags, ...) {                   \
    mode_t mode = 0;                                                         \
    if (flags & (O_CREAT | O_TMPFILE)) {                                     \
      va_list arguments;                                                     \
      va_start(arguments, flags);                                            \
      mode = va_arg(arguments, mode_t);                                      \
      va_end(arguments);                                                     \
    }                                                                        \
    if (refused_tmpfile(flags)) return -1;                                   \
    return forward_openat(#name, dir_fd, path, flags, mode);                 \
  }
OPENAT(openat)
OPENAT(openat64)

int fchmod(int fd, mode_t mode) {
  if (getenv("NATJOIN_SHIM_REFUSE_CHMOD") != NULL) {
    errno = EPERM;
    return -1;
  }
  int (*next)(int, mode_t) = (int (*)(int, mode_t))dlsym(RTLD_NEXT, "fchmod");
  return next(fd, mode);
}

int fsync(int fd) {
  struct stat info;
  log_call(fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) ? "fsync folder\n" : "fsync file\n");
  int (*next)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return next(fd);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  log_call("rename\n");
  const char* delay = getenv("NATJOIN_SHIM_RENAME_DELAY");
  if (delay != NULL) sleep((unsigned)atoi(delay));
  int (*next)(int, const char*, int, const char*) =
      (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  return next(from_dir, from, to_dir, to);
}

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);
static clock_gettime_fn next_clock_gettime;
static long long clock_speed, clock_start;  /* nanoseconds of the real clock at load */

__attribute__((constructor)) static void start_clock(void) {
  next_clock_gettime = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
  const char* speed = getenv("NATJOIN_SHIM_CLOCK_SPEED");
  struct timespec now;
  if (speed == NULL || next_clock_gettime(CLOCK_MONOTONIC, &now) != 0) return;
  clock_start = now.tv_sec * 1000000000LL + now.tv_nsec;
  clock_speed = atoll(speed);
}

int clock_gettime(clockid_t clock, struct timespec* now) {
  if (next_clock_gettime == NULL) next_clock_gettime = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
  const int result = next_clock_gettime(clock, now);
  if (result != 0 || clock != CLOCK_MONOTONIC || clock_speed <= 1) return result;
  const long long real = now->tv_sec * 1000000000LL + now->tv_nsec;
  const long long played = clock_start + (real - clock_start) * clock_speed;
  now->tv_sec = played / 1000000000LL;
  now->tv_nsec = played % 1000000000LL;
  return 0;
}

/* A wait until a time of the played clock ends when the real clock gets
 * there at the played speed. */
int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* deadline) {
  typedef int (*clockwait_fn)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
  static clockwait_fn next;
  if (next == NULL) next = (clockwait_fn)dlsym(RTLD_NEXT, "pthread_cond_clockwait");
  if (clock != CLOCK_MONOTONIC || clock_speed <= 1) return next(cond, mutex, clock, deadline);
  const long long played = deadline->tv_sec * 1000000000LL + deadline->tv_nsec;
  const long long real = clock_start + (played - clock_start) / clock_speed;
  const struct timespec real_deadline = {real / 1000000000LL, real % 1000000000LL};
  return next(cond, mutex, clock, &real_deadline);
}

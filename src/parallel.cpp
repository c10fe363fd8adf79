// The thread count and the cutting of work into pieces.
#include "parallel.h"

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace natjoin {

namespace {

size_t threads_from_environment() {
  if (const char* setting = std::getenv("NATJOIN_THREADS")) {
    size_t threads = 0;
    const char* end = setting + std::strlen(setting);
    auto [stop, error] = std::from_chars(setting, end, threads);
    if (error == std::errc() && stop == end && threads > 0) return std::min<size_t>(threads, 256);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Threads that wait for work, started as they are first needed and kept
// until the process ends.
class Pool {
 public:
  void run(size_t helpers, const std::function<void()>& work) {
    std::unique_lock<std::mutex> hold(lock_);
    start_threads(helpers);
    job_ = &work;
    ++round_;
    unclaimed_ = std::min(helpers, threads_.size());
    running_ = unclaimed_;
    hold.unlock();
    wake_.notify_all();
    inside_ = true;
    work();
    inside_ = false;
    hold.lock();
    // Helpers that have not woken yet find the work done: small work waits
    // for none of them, only for those that took a share.
    running_ -= unclaimed_;
    unclaimed_ = 0;
    done_.wait(hold, [&] { return running_ == 0; });
    job_ = nullptr;
  }
  static bool inside() { return inside_; }

 private:
  // REQUIRES: lock_ is held.
  void start_threads(size_t wanted) {
    if (threads_.size() >= wanted) return;
    try {
      while (threads_.size() < wanted) {
        threads_.push_back(thread_without_signals([this] { serve(); }));
        threads_.back().detach();
      }
    } catch (const std::exception&) {
      // No more threads to be had (a limit on processes, or memory): the
      // threads started so far share the work.
    }
  }

  void serve() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [&] { return round_ != seen; });
      seen = round_;
      if (unclaimed_ == 0) continue;
      --unclaimed_;
      const std::function<void()>& work = *job_;
      hold.unlock();
      inside_ = true;
      work();
      inside_ = false;
      hold.lock();
      if (--running_ == 0) done_.notify_one();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  const std::function<void()>* job_ = nullptr;
  uint64_t round_ = 0;
  size_t unclaimed_ = 0, running_ = 0;
  static thread_local bool inside_;
};

thread_local bool Pool::inside_ = false;

size_t threads_for_testing = 0;
bool smallest_pieces = false;

}  // namespace

size_t thread_count() {
  static const size_t from_environment = threads_from_environment();
  return threads_for_testing > 0 ? threads_for_testing : from_environment;
}

size_t piece_size(size_t usual) { return smallest_pieces ? 1 : std::max<size_t>(usual, 1); }

void set_parallel_for_testing(size_t threads, bool smallest) {
  threads_for_testing = threads;
  smallest_pieces = smallest;
}

void run_on_threads(size_t helpers, const std::function<void()>& work) {
  if (helpers == 0 || Pool::inside()) {
    work();
    return;
  }
  // Never destroyed: its threads wait for work until the process ends.
  static Pool* const pool = new Pool;
  pool->run(helpers, work);
}

size_t piece_count(size_t n, size_t smallest) {
  const size_t threads = thread_count();
  if (threads <= 1 || n == 0) return 1;
  // A few pieces per thread even out pieces that take unequal time.
  const size_t most = n / piece_size(smallest);
  return std::max<size_t>(1, std::min(most, 4 * threads));
}

std::thread thread_without_signals(std::function<void()> body) {
  // A new thread starts with the signal mask of the thread that starts it.
  sigset_t block, previous;
  sigfillset(&block);
  pthread_sigmask(SIG_BLOCK, &block, &previous);
  try {
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
}

}  // namespace natjoin

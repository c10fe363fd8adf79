// Work spread over the machine's cores: how many threads to use, and loops
// whose pieces run on them. A failure in any piece comes back to the caller
// as the exception that piece threw, so that errors keep their one path.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace natjoin {

// Starts a thread that runs body() with every signal that can be blocked
// blocked, so that the thread that runs natjoin alone handles signals (and
// knows, when it blocks them around a change of the output's files, that
// none is handled meanwhile). Throws std::system_error when no thread can
// be started.
std::thread thread_without_signals(std::function<void()> body);

// The number of threads to use: NATJOIN_THREADS when it holds a positive
// number, else the number of cores; at least 1.
size_t thread_count();

// The smallest piece worth a thread of its own, for work whose usual
// smallest piece is `usual` items: `usual`, or 1 when the tests have asked
// for pieces as small as they come (set_smallest_pieces).
size_t piece_size(size_t usual);

// For tests: run with `threads` threads (0: as thread_count() finds) and,
// when `smallest` is set, cut work into pieces as small as they come, so
// that small inputs take the paths of large ones.
void set_parallel_for_testing(size_t threads, bool smallest);

// Runs work() on the calling thread and on up to `helpers` threads of a
// pool kept for the whole run, and returns when every one has returned: a
// helper that has not started it by the time the calling thread's work()
// returns does not start it at all, so work() must take its share from a
// common supply (as run_tasks does) and must not wait for other threads.
// work() must not throw. Called from within work(), it runs work() on the
// calling thread alone. The pool's threads never take the signals that end
// the process, so that those reach the thread that runs natjoin.
void run_on_threads(size_t helpers, const std::function<void()>& work);

// Calls task(k) for each k in [0, tasks), spread over up to thread_count()
// threads, the calling thread among them, and returns when all are done.
// When a task throws, the tasks not yet begun are skipped and the exception
// of the lowest k that threw is rethrown here. When no thread can be started,
// the calling thread runs every task.
template <typename Task>
void run_tasks(size_t tasks, Task&& task) {
  const size_t threads = std::min(thread_count(), tasks);
  if (threads <= 1) {
    for (size_t k = 0; k < tasks; ++k) task(k);
    return;
  }
  std::vector<std::exception_ptr> failures(tasks);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  run_on_threads(threads - 1, [&] {
    for (size_t k; !failed.load(std::memory_order_relaxed) && (k = next.fetch_add(1)) < tasks;) {
      try {
        task(k);
      } catch (...) {
        failures[k] = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  });
  for (std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

// Cuts [0, n) into pieces of at least `smallest` items (piece_size() of it),
// a few per thread, and calls body(begin, end, piece) for each, as run_tasks
// does. Returns the number of pieces, which is 1 when n is small or there is
// one thread: piece k covers piece_begin(n, pieces, k) onwards.
size_t piece_count(size_t n, size_t smallest);
inline size_t piece_begin(size_t n, size_t pieces, size_t k) { return n / pieces * k + std::min(k, n % pieces); }

template <typename Body>
size_t parallel_for(size_t n, size_t smallest, Body&& body) {
  const size_t pieces = piece_count(n, smallest);
  run_tasks(pieces, [&](size_t k) { body(piece_begin(n, pieces, k), piece_begin(n, pieces, k + 1), k); });
  return pieces;
}

}  // namespace natjoin

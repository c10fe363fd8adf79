// Writing runs of pairs on a thread of its own, one at a time.
#include "out_of_core/runs_behind.h"

#include <system_error>

#include "parallel.h"

namespace natjoin {

RunsBehind::RunsBehind(RunWriter& runs, bool behind) : runs_(runs) {
  if (!behind) return;
  try {
    thread_ = thread_without_signals([this] { write_behind(); });
  } catch (const std::system_error&) {
    // Written at once instead.
  }
}

RunsBehind::~RunsBehind() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void RunsBehind::write(RunOfPairs run) {
  // With no thread, the run is written here and a failure goes straight to the caller, not into
  // failure_.
  if (!thread_.joinable()) {
    write_pair_records(run.pairs, run.order, run.left_tags, run.right_tags, nullptr, runs_);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || (!waiting_ && !writing_); });
  if (failure_) std::rethrow_exception(failure_);
  waiting_.emplace(std::move(run));
  changed_.notify_all();
}

void RunsBehind::write_now(const MatchingPairs& pairs, const BulkVector<uint32_t>& order,
                           const std::vector<uint64_t>& left_tags, const std::vector<uint64_t>& right_tags,
                           const PairWeight& weight) {
  // The writer thread uses runs_ without holding mutex_, so it must be idle before this thread
  // appends to the same runs.
  finish();
  write_pair_records(pairs, order, left_tags, right_tags, weight, runs_);
}

void RunsBehind::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Without a thread, neither waiting_ nor writing_ is ever set, so this returns at once.
  changed_.wait(lock, [&] { return failure_ || (!waiting_ && !writing_); });
  if (failure_) std::rethrow_exception(failure_);
}

void RunsBehind::write_behind() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || waiting_; });
    if (stopping_) return;
    std::optional<RunOfPairs> run;
    run.swap(waiting_);
    // Set under the same lock that empties waiting_, so no waiter sees both clear while a run is
    // still to be written.
    writing_ = true;
    lock.unlock();
    // An exception that left the thread's function would end the program, so it is kept for the
    // caller's next write or finish.
    std::exception_ptr failure;
    try {
      write_pair_records(run->pairs, run->order, run->left_tags, run->right_tags, nullptr, runs_);
    } catch (...) {
      failure = std::current_exception();
    }
    run.reset();  // its memory goes before the next run is taken
    lock.lock();
    writing_ = false;
    // Never cleared, so each later write or finish throws it again.
    if (failure) failure_ = failure;
    changed_.notify_all();
  }
}

}  // namespace natjoin

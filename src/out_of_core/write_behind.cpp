// The writer thread and the hand-off of bytes to it.
#include "out_of_core/write_behind.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "parallel.h"

namespace natjoin {

// The one thread that writes for every WriteBehind, in the order handed.
class Writer {
 public:
  // The writer, its thread started; null when no thread can be started.
  static Writer* get() {
    // Never destroyed: its thread waits for work until the process ends.
    static Writer* const writer = start();
    return writer;
  }

  std::mutex lock;
  std::condition_variable work, done;

  // REQUIRES: lock is held.
  void queue(WriteBehind& owner, std::string bytes) {
    jobs_.push_back(Job{&owner, std::move(bytes)});
    work.notify_one();
  }

 private:
  struct Job {
    WriteBehind* owner;
    std::string bytes;
  };

  static Writer* start() {
    auto* writer = new Writer;
    try {
      thread_without_signals([writer] { writer->serve(); }).detach();
    } catch (const std::exception&) {
      delete writer;
      writer = nullptr;
    }
    return writer;
  }

  void serve() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      work.wait(hold, [&] { return !jobs_.empty(); });
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      WriteBehind& owner = *job.owner;
      // After a failure, the owner's later writes are dropped: the run ends.
      const bool failed = owner.failure_ != nullptr;
      hold.unlock();
      std::exception_ptr failure;
      if (!failed) {
        try {
          owner.write_(job.bytes);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      hold.lock();
      if (failure) owner.failure_ = failure;
      owner.waiting_ -= job.bytes.size();
      --owner.jobs_;
      job.bytes.clear();
      if (owner.spare_.size() < 2) owner.spare_.push_back(std::move(job.bytes));
      done.notify_all();
    }
  }

  std::deque<Job> jobs_;
};

WriteBehind::WriteBehind(Write write, size_t most_waiting)
    : write_(std::move(write)),
      most_waiting_(std::max<size_t>(most_waiting, 2)),
      behind_(thread_count() > 1 && Writer::get() != nullptr) {}

WriteBehind::~WriteBehind() {
  if (!behind_) return;
  Writer& writer = *Writer::get();
  std::unique_lock<std::mutex> hold(writer.lock);
  writer.done.wait(hold, [&] { return jobs_ == 0; });
}

void WriteBehind::throw_failure() {
  if (failure_) std::rethrow_exception(failure_);
}

std::string WriteBehind::make_room(Writer& writer, std::unique_lock<std::mutex>& hold, size_t size) {
  writer.done.wait(hold, [&] { return failure_ || waiting_ + size <= most_waiting_; });
  throw_failure();
  std::string spare;
  if (!spare_.empty()) {
    spare = std::move(spare_.back());
    spare_.pop_back();
  }
  waiting_ += size;
  ++jobs_;
  return spare;
}

void WriteBehind::hand(std::string_view bytes) {
  if (!behind_) return write_at_once(bytes);
  Writer& writer = *Writer::get();
  // Two pieces at least fit: one written while the next is copied.
  const size_t piece = most_waiting_ / 2;
  while (!bytes.empty()) {
    const std::string_view part = bytes.substr(0, piece);
    bytes.remove_prefix(part.size());
    std::unique_lock<std::mutex> hold(writer.lock);
    std::string copy = make_room(writer, hold, part.size());
    // The copy is made without the lock, which the writer takes between writes.
    hold.unlock();
    try {
      copy.assign(part);
    } catch (...) {
      hold.lock();
      waiting_ -= part.size();
      --jobs_;
      throw;
    }
    hold.lock();
    writer.queue(*this, std::move(copy));
  }
}

void WriteBehind::take(std::string& bytes) {
  if (!behind_ || bytes.size() > most_waiting_) {
    hand(bytes);
    bytes.clear();
    return;
  }
  Writer& writer = *Writer::get();
  std::unique_lock<std::mutex> hold(writer.lock);
  std::string next = make_room(writer, hold, bytes.size());
  writer.queue(*this, std::move(bytes));
  bytes = std::move(next);
  bytes.clear();
}

void WriteBehind::write_at_once(std::string_view bytes) {
  throw_failure();
  try {
    write_(bytes);
  } catch (...) {
    failure_ = std::current_exception();
    throw;
  }
}

void WriteBehind::settle() {
  if (!behind_) return throw_failure();
  Writer& writer = *Writer::get();
  std::unique_lock<std::mutex> hold(writer.lock);
  writer.done.wait(hold, [&] { return jobs_ == 0; });
  // A file settled is mostly read next, or written no more: its copies'
  // memory goes back to the budget.
  std::vector<std::string>().swap(spare_);
  throw_failure();
}

}  // namespace natjoin

// Records handed from one thread to another in buffers (RecordQueue): a
// thread that merges some runs puts its rows in, and the merge that reads
// them as one more run takes them out. At most kDepth buffers wait, so
// the memory is bounded, and the thread that puts waits for the one that
// takes; a failure on either side ends the other's waiting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace natjoin {

class RecordQueue {
 public:
  // Buffers of about `buffer` bytes (more by a record).
  explicit RecordQueue(size_t buffer) : buffer_(buffer) {}
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  // The side that puts. Appends a whole record; returns false when the
  // side that takes has stopped (stop), so that putting should end.
  bool put(std::string_view record) {
    filling_.append(record);
    return filling_.size() < buffer_ || hand_on();
  }
  // No more records come: hands on the last buffer, and the `failure` that
  // ended the records early, if one did.
  void close(std::exception_ptr failure = nullptr) {
    if (!filling_.empty()) hand_on();
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    failure_ = std::move(failure);
    changed_.notify_all();
  }

  // The side that takes. Copies up to `room` bytes of whole records or
  // parts of them, in order, to `to`; returns how many, 0 after the last.
  // Rethrows the failure that closed the queue early.
  size_t take(char* to, size_t room);
  // The side that takes is done, early or not: the side that puts stops.
  void stop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  static constexpr size_t kDepth = 2;
  // Waits while kDepth buffers wait, then hands `filling_` on; false when
  // the side that takes has stopped.
  bool hand_on();

  const size_t buffer_;
  std::string filling_;  // the side that puts only
  std::string taking_;   // the side that takes only
  size_t taken_ = 0;     // of taking_
  std::mutex mutex_;     // guards what follows
  std::condition_variable changed_;
  std::deque<std::string> full_;    // waiting, in order
  std::vector<std::string> spare_;  // emptied, to fill again
  bool closed_ = false, stopped_ = false;
  std::exception_ptr failure_;
};

}  // namespace natjoin

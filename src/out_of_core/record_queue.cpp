// Handing buffers of records from one thread to another.
#include "out_of_core/record_queue.h"

#include <algorithm>
#include <cstring>

namespace natjoin {

bool RecordQueue::hand_on() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stopped_ || full_.size() < kDepth; });
  if (stopped_) return false;
  full_.push_back(std::move(filling_));
  // A moved-from string has unspecified contents, so it is cleared before the next record is
  // appended; a spare can bring its capacity along.
  filling_.clear();
  if (!spare_.empty()) {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  changed_.notify_all();
  return true;
}

size_t RecordQueue::take(char* to, size_t room) {
  if (taken_ == taking_.size()) {
    std::unique_lock<std::mutex> lock(mutex_);
    taking_.clear();
    spare_.push_back(std::move(taking_));
    taking_.clear();
    taken_ = 0;
    changed_.wait(lock, [&] { return closed_ || !full_.empty(); });
    // Tested before the failure, so the buffers handed on before close are taken first and only
    // then is the failure thrown.
    if (full_.empty()) {
      if (failure_) std::rethrow_exception(failure_);
      return 0;
    }
    taking_ = std::move(full_.front());
    full_.pop_front();
    changed_.notify_all();
  }
  // With 100 bytes left and room for 64, one call gives 64 and the next 36.
  const size_t bytes = std::min(room, taking_.size() - taken_);
  std::memcpy(to, taking_.data() + taken_, bytes);
  taken_ += bytes;
  return bytes;
}

}  // namespace natjoin

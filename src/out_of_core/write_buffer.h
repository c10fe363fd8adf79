// Text collected in memory and handed on in large pieces (WriteBuffer): the
// one buffer through which the out-of-core units write their temporary
// files, the echo and the result's rows, so that each write is a system
// call of about kFlushBytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "out_of_core/spill_file.h"

namespace natjoin {

// How much a buffer collects before it hands its text on: larger pieces
// save few system calls and cost the caches more.
constexpr size_t kFlushBytes = 1 << 20;

class WriteBuffer {
 public:
  using Sink = std::function<void(std::string_view)>;
  // Hands its text to `sink`.
  explicit WriteBuffer(Sink sink) : sink_(std::move(sink)) {}
  // Appends its text to `file`, which outlives the buffer, handing the
  // text itself to the file's writes (SpillFile::append_taken).
  explicit WriteBuffer(SpillFile& file) : file_(&file), handed_(file.size()) {}
  WriteBuffer(const WriteBuffer&) = delete;
  WriteBuffer& operator=(const WriteBuffer&) = delete;

  // The text not yet handed on, to append to.
  std::string& text() { return text_; }
  // Where the next byte appended will stand among all the bytes handed on:
  // for a file, its offset there.
  uint64_t position() const { return handed_ + text_.size(); }
  void flush_if_full() {
    if (text_.size() >= kFlushBytes) flush();
  }
  // Hands on what it holds, if anything.
  void flush() {
    if (text_.empty()) return;
    handed_ += text_.size();
    if (file_ != nullptr) return file_->append_taken(text_);
    sink_(text_);
    text_.clear();
  }

 private:
  Sink sink_;
  SpillFile* file_ = nullptr;
  std::string text_;
  uint64_t handed_ = 0;
};

}  // namespace natjoin

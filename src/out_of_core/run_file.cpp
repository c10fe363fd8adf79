// Writing runs of records into a file of their own, and reading records
// back from spans of a file through a buffer.
#include "out_of_core/run_file.h"

#include <algorithm>

namespace natjoin {

RunWriter::RunWriter(const std::string& folder) : file_(std::make_unique<SpillFile>(folder)), buffer_(*file_) {}

void RunWriter::end_run() {
  const uint64_t end = buffer_.position();
  if (end > start_) runs_.push_back(FileSpan{start_, end - start_});
  buffer_.flush_if_full();
}

RunWriter::Runs RunWriter::finish() {
  buffer_.flush();
  return Runs{std::move(file_), std::move(runs_)};
}

RunReader::RunReader(const SpillFile& file, std::vector<FileSpan> spans, RecordShape shape, size_t buffer)
    : file_(file),
      spans_(std::move(spans)),
      shape_(shape),
      buffer_(
          static_cast<size_t>(std::clamp<uint64_t>(bytes_of(spans_), 64, std::max<uint64_t>(uint64_t{buffer}, 64)))) {}

bool RunReader::refill() {
  while (span_ < spans_.size() && spans_[span_].size == 0) ++span_;
  if (span_ == spans_.size()) return false;
  std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  if (end_ == buffer_.size()) buffer_.resize(2 * buffer_.size());  // a record longer than the buffer
  FileSpan& span = spans_[span_];
  const uint64_t take = std::min<uint64_t>(span.size, buffer_.size() - end_);
  file_.read(span.offset, take, buffer_.data() + end_);
  end_ += static_cast<size_t>(take);
  span.offset += take;
  span.size -= take;
  return true;
}

}  // namespace natjoin

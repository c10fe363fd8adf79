// The rows that a run too large for memory keeps in its temporary files: a
// record is the row's tags (the number of the row in its relation, or for a
// result row the numbers of the two rows it joins, eight bytes each), then
// its values, each followed by a comma, which no value holds. Written into a
// buffer (put_record), read back in order from a span of a file
// (RecordReader) or from memory (parse_record).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "spill_file.h"
#include "values.h"

namespace natjoin {

// A record's shape: how many tags, how many values.
struct RecordShape {
  size_t tags, width;
};

// A record read back: its tags and values, views into the reader's memory.
struct Record {
  uint64_t tags[2] = {0, 0};
  std::vector<std::string_view> values;
  std::string_view bytes;  // the whole record
};

// Appends a record of `tags` (shape.tags of them) and the values that
// for_values(put) hands to put(value), one by one.
template <typename ForValues>
void put_record(std::string& out, const uint64_t* tags, size_t tag_count, ForValues&& for_values) {
  out.append(reinterpret_cast<const char*>(tags), tag_count * sizeof(uint64_t));
  for_values([&](std::string_view value) {
    out.append(value);
    out.push_back(',');
  });
}

// Reads the record at the start of `bytes` into `record`; returns its size,
// or 0 when `bytes` holds only part of it.
inline size_t parse_record(std::string_view bytes, const RecordShape& shape, Record& record) {
  const size_t tag_bytes = shape.tags * sizeof(uint64_t);
  if (bytes.size() < tag_bytes) return 0;
  std::memcpy(record.tags, bytes.data(), tag_bytes);
  record.values.resize(shape.width);
  const char* const end = bytes.data() + bytes.size();
  const char* at = bytes.data() + tag_bytes;
  for (size_t c = 0; c < shape.width; ++c) {
    const char* const comma = find_first_of<','>(at, end);
    if (comma == end) return 0;
    record.values[c] = std::string_view(at, static_cast<size_t>(comma - at));
    at = comma + 1;
  }
  const size_t size = static_cast<size_t>(at - bytes.data());
  record.bytes = bytes.substr(0, size);
  return size;
}

// Reads the records of spans of a spill file in order, through a buffer of
// about `buffer` bytes (more for a longer record).
class RecordReader {
 public:
  struct Span {
    uint64_t offset, size;
  };
  RecordReader(const SpillFile& file, std::vector<Span> spans, RecordShape shape, size_t buffer)
      : file_(file),
        spans_(std::move(spans)),
        shape_(shape),
        buffer_(std::clamp<size_t>(bytes(spans_), 64, std::max<size_t>(buffer, 64))) {}

  // Reads the next record into `record`, whose views last until the next
  // call; returns false after the last.
  bool next(Record& record) {
    for (;;) {
      const size_t used = parse_record(std::string_view(buffer_.data() + begin_, end_ - begin_), shape_, record);
      if (used != 0) {
        begin_ += used;
        return true;
      }
      if (!refill()) return false;
    }
  }

 private:
  static size_t bytes(const std::vector<Span>& spans) {
    uint64_t sum = 0;
    for (const Span& span : spans) sum += span.size;
    return static_cast<size_t>(std::min<uint64_t>(sum, SIZE_MAX));
  }
  // Moves what is left of the buffer to its start and reads more after it;
  // false when nothing is left to read.
  bool refill() {
    while (span_ < spans_.size() && spans_[span_].size == 0) ++span_;
    if (span_ == spans_.size()) return false;
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    if (end_ == buffer_.size()) buffer_.resize(2 * buffer_.size());  // a record longer than the buffer
    Span& span = spans_[span_];
    const uint64_t take = std::min<uint64_t>(span.size, buffer_.size() - end_);
    file_.read(span.offset, take, buffer_.data() + end_);
    end_ += take;
    span.offset += take;
    span.size -= take;
    return true;
  }

  const SpillFile& file_;
  std::vector<Span> spans_;
  size_t span_ = 0;
  RecordShape shape_;
  std::vector<char> buffer_;
  size_t begin_ = 0, end_ = 0;
};

}  // namespace natjoin

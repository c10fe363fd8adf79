// The records that a run too large for memory keeps in its temporary files,
// and the runs they form. A record is the row's tags (the number of the row
// in its relation, or for a result row the numbers of the two rows it
// joins, eight bytes each), then its values, each followed by
// kValueSeparator, which no value holds: so a record's text can stand as a
// relation's text (block.h), whose long values are measured up to it.
// Records are written into a buffer (put_record), sorted runs one after
// another into a file of their own (RunWriter), and read back in order from
// spans of a file (RunReader) or from memory (parse_record).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "out_of_core/spill_file.h"
#include "out_of_core/write_buffer.h"
#include "values.h"

namespace natjoin {

// A record's shape: how many tags (1 or 2), how many values.
struct RecordShape {
  size_t tags, width;
};

// A result row (of two tags) may stand for `weight` rows of the same text,
// those of rows a join set aside as repeats of the rows it joins: its
// second tag then has this bit set, and the weight follows the tags. A row
// number never reaches it.
constexpr uint64_t kWeighted = uint64_t{1} << 63;

// A record read back: its tags and values, views into the reader's memory.
struct Record {
  uint64_t tags[2] = {0, 0};
  uint64_t weight = 1;
  std::vector<std::string_view> values;
  std::string_view bytes;  // the whole record
};

// Appends a record of `tag_count` `tags` and the values that
// for_values(put) hands to put(value), one by one; of `weight` rows, for
// a record of two tags. REQUIRES: no value holds kValueSeparator.
template <typename ForValues>
void put_record(std::string& out, const uint64_t* tags, size_t tag_count, ForValues&& for_values, uint64_t weight = 1) {
  if (weight == 1) {
    out.append(reinterpret_cast<const char*>(tags), tag_count * sizeof(uint64_t));
  } else {
    const uint64_t weighted[3] = {tags[0], tags[1] | kWeighted, weight};
    out.append(reinterpret_cast<const char*>(weighted), sizeof weighted);
  }
  for_values([&](std::string_view value) {
    out.append(value);
    out.push_back(kValueSeparator);
  });
}

// Reads the record at the start of `bytes` into `record`; returns its size,
// or 0 when `bytes` holds only part of it. find_end(at, end, column) gives
// where value `column`, which begins at `at`, ends: at its separator, or
// `end` when none is before it (a reader of runs reads each value's number
// in the same pass).
template <typename FindEnd>
inline size_t parse_record(std::string_view bytes, const RecordShape& shape, Record& record, FindEnd&& find_end) {
  size_t tag_bytes = shape.tags * sizeof(uint64_t);
  if (bytes.size() < tag_bytes) return 0;
  std::memcpy(record.tags, bytes.data(), tag_bytes);
  record.weight = 1;
  if (shape.tags == 2 && (record.tags[1] & kWeighted) != 0) {
    tag_bytes += sizeof(uint64_t);
    if (bytes.size() < tag_bytes) return 0;
    std::memcpy(&record.weight, bytes.data() + 2 * sizeof(uint64_t), sizeof(uint64_t));
    record.tags[1] &= ~kWeighted;
  }
  record.values.resize(shape.width);
  const char* const end = bytes.data() + bytes.size();
  const char* at = bytes.data() + tag_bytes;
  for (size_t c = 0; c < shape.width; ++c) {
    const char* const separator = find_end(at, end, c);
    if (separator == end) return 0;
    record.values[c] = std::string_view(at, static_cast<size_t>(separator - at));
    at = separator + 1;
  }
  const size_t size = static_cast<size_t>(at - bytes.data());
  record.bytes = bytes.substr(0, size);
  return size;
}

inline size_t parse_record(std::string_view bytes, const RecordShape& shape, Record& record) {
  return parse_record(bytes, shape, record,
                      [](const char* at, const char* end, size_t) { return find_first_of<kValueSeparator>(at, end); });
}

// A record's values with kValueSeparator between each two, as they stand
// in its text: a row line of the output.
inline std::string_view values_text(const Record& record) {
  if (record.values.empty()) return {};
  const std::string_view last = record.values.back();
  return std::string_view(record.values.front().data(),
                          static_cast<size_t>(last.data() + last.size() - record.values.front().data()));
}

// Sorted runs of records, written one after another into a temporary file
// of their own: each run is the records appended between begin_run and
// end_run; an empty run is left out.
class RunWriter {
 public:
  // Throws Error naming `folder` when the file cannot be made.
  explicit RunWriter(const std::string& folder);
  void begin_run() { start_ = buffer_.position(); }
  // The text to append records to (put_record), then flush_if_full.
  std::string& text() { return buffer_.text(); }
  void flush_if_full() { buffer_.flush_if_full(); }
  // Room for `bytes` more bytes after the text, stored in place; the text
  // then ends where advance(end) says. Zero-filled once per call, so it is
  // taken for a batch of records rather than for each.
  char* room(size_t bytes) {
    std::string& text = buffer_.text();
    const size_t used = text.size();
    text.resize(used + bytes);
    return text.data() + used;
  }
  void advance(const char* end) { buffer_.text().resize(static_cast<size_t>(end - buffer_.text().data())); }
  void end_run();
  // The runs written, the last flushed: the file and where each run lies.
  struct Runs {
    std::unique_ptr<SpillFile> file;
    std::vector<FileSpan> spans;
  };
  Runs finish();

 private:
  std::unique_ptr<SpillFile> file_;
  WriteBuffer buffer_;
  std::vector<FileSpan> runs_;
  uint64_t start_ = 0;
};

// Reads the records of spans of a file in order, through a buffer of about
// `buffer` bytes (more for a longer record).
class RunReader {
 public:
  RunReader(const SpillFile& file, std::vector<FileSpan> spans, RecordShape shape, size_t buffer);

  // Reads the next record into `record`, whose views last until the next
  // call; returns false after the last. find_end as parse_record takes it.
  template <typename FindEnd>
  bool next(Record& record, FindEnd&& find_end) {
    for (;;) {
      const size_t used =
          parse_record(std::string_view(buffer_.data() + begin_, end_ - begin_), shape_, record, find_end);
      if (used != 0) {
        begin_ += used;
        return true;
      }
      if (!refill()) return false;
    }
  }
  bool next(Record& record) {
    return next(record,
                [](const char* at, const char* end, size_t) { return find_first_of<kValueSeparator>(at, end); });
  }

 private:
  // Moves what is left of the buffer to its start and reads more after it;
  // false when nothing is left to read.
  bool refill();

  const SpillFile& file_;
  std::vector<FileSpan> spans_;
  size_t span_ = 0;
  RecordShape shape_;
  std::vector<char> buffer_;
  size_t begin_ = 0, end_ = 0;
};

}  // namespace natjoin

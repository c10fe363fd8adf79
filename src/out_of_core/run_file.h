// The records that a run too large for memory keeps in its temporary files,
// and the runs they form. A record is the row's tags (the number of the row
// in its relation, or for a result row the numbers of the two rows it
// joins, eight bytes each), then its values, each followed by
// kValueSeparator, which no value holds: so a record's text can stand as a
// relation's text (block.h), whose long values are measured up to it.
// Records are written into a buffer (put_record), sorted runs one after
// another into a file of their own (RunWriter), with marks along each run
// that say where a record starts and what its first value is, so that a
// merge can begin a run part way (RunMark); and read back in order from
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

// A record read back: its tags and values, views into the reader's memory.
struct Record {
  uint64_t tags[2] = {0, 0};
  std::vector<std::string_view> values;
  std::string_view bytes;  // the whole record
};

// Appends a record of `tag_count` `tags` and the values that
// for_values(put) hands to put(value), one by one. REQUIRES: no value holds
// kValueSeparator.
template <typename ForValues>
void put_record(std::string& out, const uint64_t* tags, size_t tag_count, ForValues&& for_values) {
  out.append(reinterpret_cast<const char*>(tags), tag_count * sizeof(uint64_t));
  for_values([&](std::string_view value) {
    out.append(value);
    out.push_back(kValueSeparator);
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
    const char* const separator = find_first_of<kValueSeparator>(at, end);
    if (separator == end) return 0;
    record.values[c] = std::string_view(at, static_cast<size_t>(separator - at));
    at = separator + 1;
  }
  const size_t size = static_cast<size_t>(at - bytes.data());
  record.bytes = bytes.substr(0, size);
  return size;
}

// A record of a run, at `offset` of its file, and its first value: every
// record of the run before it has a first value no greater.
struct RunMark {
  uint64_t offset;
  std::string first;
};

// How far apart the marks of a run are, at least, in bytes: a merge that
// begins a run at a mark reads at most this much before the rows it wants,
// and the marks take about a thousandth of the runs' bytes in memory.
constexpr uint64_t kMarkSpacing = 64 << 10;
// A first value longer than this is not marked (the next record may be).
constexpr size_t kLongestMark = 256;

// Sorted runs of records, written one after another into a temporary file
// of their own: each run is the records added between begin_run and
// end_run; an empty run is left out. Records added by add are marked every
// `mark_spacing` bytes or more; records appended to text() are not.
class RunWriter {
 public:
  // Throws Error naming `folder` when the file cannot be made.
  explicit RunWriter(const std::string& folder, uint64_t mark_spacing = kMarkSpacing);
  void begin_run() {
    start_ = buffer_.position();
    marked_ = start_;
  }
  // Adds a record of two `tags` and the values that for_values(put) hands
  // to put(value), as put_record does.
  template <typename ForValues>
  void add(const uint64_t* tags, ForValues&& for_values) {
    const uint64_t at = buffer_.position();
    std::string_view first;
    bool any = false;
    put_record(buffer_.text(), tags, 2, [&](auto put) {
      for_values([&](std::string_view value) {
        if (!any) first = value;
        any = true;
        put(value);
      });
    });
    if (any) mark(at, first);
    buffer_.flush_if_full();
  }
  // Adds a record read back from another run.
  void add(const Record& record) {
    const uint64_t at = buffer_.position();
    buffer_.text().append(record.bytes);
    if (!record.values.empty()) mark(at, record.values[0]);
    buffer_.flush_if_full();
  }
  // The text to append records to (put_record), then flush_if_full.
  std::string& text() { return buffer_.text(); }
  void flush_if_full() { buffer_.flush_if_full(); }
  void end_run();
  // The runs written, the last flushed: the file, where each run lies, and
  // each run's marks, in the order of their offsets.
  struct Runs {
    std::unique_ptr<SpillFile> file;
    std::vector<FileSpan> spans;
    std::vector<std::vector<RunMark>> marks;
  };
  Runs finish();

 private:
  // Marks the record at `at` whose first value is `first`, when the last
  // mark (or the run's start) is far enough behind.
  void mark(uint64_t at, std::string_view first) {
    if (at - marked_ < mark_spacing_ || first.size() > kLongestMark) return;
    run_marks_.push_back(RunMark{at, std::string(first)});
    marked_ = at;
  }

  std::unique_ptr<SpillFile> file_;
  WriteBuffer buffer_;
  std::vector<FileSpan> runs_;
  std::vector<std::vector<RunMark>> marks_;
  std::vector<RunMark> run_marks_;  // of the run being written
  uint64_t mark_spacing_;
  uint64_t start_ = 0, marked_ = 0;
};

// Reads the records of spans of a file in order, through a buffer of about
// `buffer` bytes (more for a longer record).
class RunReader {
 public:
  RunReader(const SpillFile& file, std::vector<FileSpan> spans, RecordShape shape, size_t buffer);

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

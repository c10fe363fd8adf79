// The temporary files of a run too large for memory: unnamed files in the
// temporary folder, which vanish with their descriptor whatever ends the
// process, written at their end and read back at any offset (SpillFile);
// and a span of such a file (FileSpan), the one way the out-of-core units
// say where bytes lie. A file may hand its writes to the writer thread
// (write_behind.h), which its reads then wait for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace natjoin {

class WriteBehind;

// `size` bytes of a file from `offset` on.
struct FileSpan {
  uint64_t offset, size;
};

// The bytes of `spans` in all.
inline uint64_t bytes_of(const std::vector<FileSpan>& spans) {
  uint64_t bytes = 0;
  for (const FileSpan& span : spans) bytes += span.size;
  return bytes;
}

class SpillFile {
 public:
  // Creates an unnamed file in `folder` (O_TMPFILE; where the file system
  // has none, a named one removed at once, with signals held back in
  // between). Throws Error naming the folder when it cannot.
  explicit SpillFile(const std::string& folder);
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // From now on, appends are written on the writer thread, at most about
  // `most_waiting` bytes waiting at once: for a file written at length
  // before it is read.
  void write_behind(size_t most_waiting);
  // Writes `bytes` at the end. Throws Error naming the folder (a full disk,
  // a file size limit), here or, once writes are behind, at a later append,
  // read, release or settle.
  void append(std::string_view bytes);
  // Appends `bytes` as append does, leaving it empty: handed to the writer
  // thread without a copy where it can (WriteBehind::take).
  void append_taken(std::string& bytes);
  // Waits for the appends handed to the writer thread; throws as append.
  void settle();
  // Reads `size` bytes at `offset`, which were appended, into `to`.
  void read(uint64_t offset, uint64_t size, char* to) const;
  // Gives the disk back the bytes of `span`, which no one reads again, where
  // the file system can (the file keeps its size).
  void release(FileSpan span);
  uint64_t size() const { return size_; }
  // The whole file as a span.
  FileSpan whole() const { return FileSpan{0, size_}; }

 private:
  // Writes `bytes` where the writes so far end.
  void write_on(std::string_view bytes);

  std::string folder_;
  int fd_ = -1;
  uint64_t size_ = 0;     // what was appended
  uint64_t written_ = 0;  // what is written: less, while writes are behind
  std::unique_ptr<WriteBehind> behind_;
};

}  // namespace natjoin

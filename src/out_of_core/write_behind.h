// Writes done on a thread of their own (WriteBehind): out of core, the
// kernel's copy of the bytes into the page cache (the output, the tables set
// aside, their partitions) is about a fifth of the run's processor time, and
// it runs here beside the work that makes the next bytes. Each WriteBehind
// writes what it is handed in order, through a writer of its own; one thread,
// started when first needed and kept until the process ends, serves them all.
// The bytes wait in copies of bounded size; a failure of a write comes back
// to the thread that handed the bytes, so that errors keep their one path.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace natjoin {

class Writer;

// The bytes that one WriteBehind of a run within `budget` keeps waiting:
// a thirty-second of the budget, 64 KiB to 4 MiB (and as much again in the
// copies it keeps for the next bytes).
inline size_t write_behind_share(uint64_t budget) {
  return static_cast<size_t>(std::clamp<uint64_t>(budget / 32, 64 << 10, 4 << 20));
}

class WriteBehind {
 public:
  using Write = std::function<void(std::string_view)>;
  // Hands its bytes to `write` (which may throw) on the writer thread, at
  // most about `most_waiting` of them waiting at once. Writes at once, on
  // the calling thread, when natjoin runs on one thread or no thread can be
  // started. REQUIRES: `write` hands nothing to a WriteBehind, whose one
  // thread would wait for itself.
  WriteBehind(Write write, size_t most_waiting);
  // Waits for the writes handed; a failure that settle() has not thrown is
  // lost: call settle() at the end.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Queues a write of `bytes`, copied, in pieces when they are more than
  // the copies may hold, waiting for room as it needs. Throws the failure
  // of an earlier write, if any: once a write fails, every later call
  // throws its failure, and no more is written.
  void hand(std::string_view bytes);
  // Queues a write of `bytes` as hand does, but takes the string itself
  // rather than a copy when it is no larger than the bytes that may wait
  // (else copies it in pieces): `bytes` is left empty, a string written
  // before, whose memory takes the next bytes. Saves the copy of each byte
  // on the calling thread, where most bytes are made.
  void take(std::string& bytes);
  // Waits for every write handed; throws the failure of one, if any.
  void settle();

 private:
  friend class Writer;
  void write_at_once(std::string_view bytes);
  void throw_failure();  // REQUIRES: the writer's lock is held, when behind
  // Waits, `hold` on the writer's lock, until `size` more bytes may wait,
  // and counts them as handed; throws a failure; returns a string written
  // before (or a new one), whose memory takes the next bytes.
  std::string make_room(Writer& writer, std::unique_lock<std::mutex>& hold, size_t size);

  Write write_;
  size_t most_waiting_;
  bool behind_;  // false: written at once
  // Guarded by the writer's lock:
  size_t waiting_ = 0;  // bytes handed and not yet written
  size_t jobs_ = 0;     // writes handed and not yet done
  std::exception_ptr failure_;
  std::vector<std::string> spare_;  // copies written, kept for the next bytes
};

}  // namespace natjoin

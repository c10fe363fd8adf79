// The progress line of a long run: the stage and how far it is, on standard
// error when that is a terminal and the run has taken more than two seconds,
// rewritten in place and erased at the end (Progress).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace natjoin {

// The stages report where they are (show); a thread of its own draws the
// line a few times a second, so that a stage that reports only its start
// (a join in memory) is still seen while it lasts.
class Progress {
 public:
  // Shows nothing unless `enabled` (standard error is a terminal).
  explicit Progress(bool enabled);
  ~Progress() { stop(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The run is at `done` of `total` (a total of 0: not known) of `stage`, a
  // text that outlives the run. Cheap, and safe from any thread.
  void show(const char* stage, uint64_t done = 0, uint64_t total = 0);
  // Erases the line and draws no more, so that what follows on the terminal
  // (warnings, a message, the output itself) starts clean.
  void stop();

 private:
  void draw_until_stopped();
  void draw();

  using Clock = std::chrono::steady_clock;
  std::atomic<const char*> stage_{nullptr};
  std::atomic<uint64_t> done_{0}, total_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  // The drawing thread's: the line on the terminal, and its length.
  std::string drawn_;
  size_t shown_ = 0;
  std::thread drawer_;
};

}  // namespace natjoin

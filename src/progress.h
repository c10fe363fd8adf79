// The progress line of a long run: the stage and how far it is, on standard
// error when that is a terminal and the run has taken more than two seconds,
// rewritten in place and erased at the end (Progress).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace natjoin {

class Progress {
 public:
  // Shows nothing unless `enabled` (standard error is a terminal).
  explicit Progress(bool enabled);
  ~Progress() { erase(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The run is at `done` of `total` (a total of 0: not known) of `stage`.
  // Cheap: the line is rewritten a few times a second at most.
  void show(const char* stage, uint64_t done, uint64_t total);
  // Erases the line, so that what follows on standard error starts clean.
  void erase();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  Clock::time_point start_, next_;
  size_t shown_ = 0;  // the length of the line on the terminal
};

}  // namespace natjoin

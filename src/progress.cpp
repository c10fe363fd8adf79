// The progress line, written straight to standard error's descriptor by a
// thread that wakes a few times a second.
#include "progress.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace natjoin {

namespace {

constexpr auto kQuietStart = std::chrono::seconds(2);
constexpr auto kStep = std::chrono::milliseconds(200);

void put(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const ssize_t wrote = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
    if (wrote <= 0) return;  // the line is a courtesy: a failure costs the run nothing
    at += static_cast<size_t>(wrote);
  }
}

}  // namespace

Progress::Progress(bool enabled) {
  if (!enabled) return;
  // Started with every signal blocked, as the thread pool starts its own:
  // the main thread alone handles signals, and knows when they are blocked.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  drawer_ = std::thread([this] { draw_until_stopped(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void Progress::show(const char* stage, uint64_t done, uint64_t total) {
  if (!drawer_.joinable()) return;
  // Three separate stores: a line drawn between them may pair a stage with
  // its neighbour's count for a fifth of a second, which is harmless.
  stage_.store(stage, std::memory_order_relaxed);
  done_.store(done, std::memory_order_relaxed);
  total_.store(total, std::memory_order_relaxed);
}

void Progress::stop() {
  if (!drawer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  drawer_.join();
}

void Progress::draw_until_stopped() {
  std::unique_lock<std::mutex> lock(mutex_);
  Clock::time_point next = Clock::now() + kQuietStart;
  while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
    draw();
    next = Clock::now() + kStep;
  }
  if (shown_ == 0) return;
  std::string text(1, '\r');
  text.append(shown_, ' ');
  text.push_back('\r');
  put(text);
}

void Progress::draw() {
  const char* stage = stage_.load(std::memory_order_relaxed);
  if (stage == nullptr) return;
  const uint64_t done = done_.load(std::memory_order_relaxed), total = total_.load(std::memory_order_relaxed);
  char line[160];
  const int length =
      total > 0
          ? std::snprintf(
                line, sizeof line, "natjoin: %s %3u%%", stage,
                static_cast<unsigned>(100 * std::min(1.0, static_cast<double>(done) / static_cast<double>(total))))
          : std::snprintf(line, sizeof line, "natjoin: %s", stage);
  if (length <= 0) return;
  const std::string_view drawn(line, std::min(static_cast<size_t>(length), sizeof line - 1));
  if (drawn == drawn_) return;  // a slow terminal (over a network) is spared the same line
  std::string text(1, '\r');
  text.append(drawn);
  if (drawn.size() < shown_) text.append(shown_ - drawn.size(), ' ');
  put(text);
  shown_ = drawn.size();
  drawn_ = drawn;
}

}  // namespace natjoin

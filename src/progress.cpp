// The progress line, written straight to standard error's descriptor.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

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

Progress::Progress(bool enabled) : enabled_(enabled), start_(Clock::now()), next_(start_ + kQuietStart) {}

void Progress::show(const char* stage, uint64_t done, uint64_t total) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (now < next_) return;
  next_ = now + kStep;
  char line[160];
  const int length =
      total > 0 ? std::snprintf(line, sizeof line, "natjoin: %s %3u%%", stage,
                                static_cast<unsigned>(100 * static_cast<double>(done) / static_cast<double>(total)))
                : std::snprintf(line, sizeof line, "natjoin: %s", stage);
  if (length <= 0) return;
  std::string text(1, '\r');
  text.append(line, static_cast<size_t>(length));
  if (static_cast<size_t>(length) < shown_) text.append(shown_ - static_cast<size_t>(length), ' ');
  put(text);
  shown_ = static_cast<size_t>(length);
}

void Progress::erase() {
  if (shown_ == 0) return;
  std::string text(1, '\r');
  text.append(shown_, ' ');
  text.push_back('\r');
  put(text);
  shown_ = 0;
}

}  // namespace natjoin

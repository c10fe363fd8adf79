// Line splitting of an in-memory input text, and located messages.
#include "line_reader.h"

#include <algorithm>
#include <functional>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace natjoin {

LineReader::LineReader(std::string_view text, std::string source_name)
    : rest_(text), source_name_(std::move(source_name)) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (rest_.substr(0, kByteOrderMark.size()) == kByteOrderMark) rest_.remove_prefix(kByteOrderMark.size());
}

bool LineReader::next(std::string_view& line) {
  if (!next_line(rest_, line)) return false;
  line_ = line;
  ++line_number_;
  return true;
}

bool LineReader::skip_empty_lines() {
  // Runs of empty lines may be long: step over their line ends directly.
  size_t end = 0;
  for (;;) {
    if (end < rest_.size() && rest_[end] == '\n') {
      end += 1;
    } else if (end + 1 < rest_.size() && rest_[end] == '\r' && rest_[end + 1] == '\n') {
      end += 2;
    } else {
      break;
    }
    ++line_number_;
  }
  rest_.remove_prefix(end);
  std::string_view rest = rest_, line;
  while (next_line(rest, line) && line.empty()) {
    rest_ = rest;
    ++line_number_;
  }
  return !rest_.empty();
}

uint64_t count_line_feeds(std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  uint64_t count = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  const __m128i feeds = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
  while (end - at >= 16) {
    // Each byte of `sums` counts down by one per line feed in its lane, for
    // at most 255 rounds, then the lanes are added up.
    __m128i sums = zero;
    for (int round = 0; round < 255 && end - at >= 16; ++round, at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(bytes, feeds));
    }
    const __m128i halves = _mm_sad_epu8(sums, zero);
    count += static_cast<uint64_t>(_mm_cvtsi128_si64(halves)) +
             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
  }
#endif
  return count + static_cast<uint64_t>(std::count(at, end, '\n'));
}

Error located_message(const std::string& source_name, const Place& place, const std::string& message,
                      std::string_view fragment) {
  const std::string_view line = place.line;
  // A view into the line gives its place; a copy is looked for.
  const std::less_equal<const char*> at_or_before;
  const bool inside =
      at_or_before(line.data(), fragment.data()) && at_or_before(fragment.data(), line.data() + line.size());
  size_t focus = fragment.empty() ? 0
                 : inside         ? static_cast<size_t>(fragment.data() - line.data())
                                  : line.find(fragment);
  std::string context = line.empty() ? std::string() : context_line(place.number, line, focus == line.npos ? 0 : focus);
  return Error(source_name + ":" + std::to_string(place.number) + ": " + message, {}, std::move(context));
}

Place place_of(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const size_t start = before.rfind('\n') + 1;  // 0 when there is none
  std::string_view rest = text.substr(start), line;
  next_line(rest, line);
  return Place{1 + static_cast<uint64_t>(std::count(before.begin(), before.end(), '\n')), line};
}

}  // namespace natjoin

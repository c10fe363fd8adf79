// The radix sort of keyed items, the sort by key built on it, and the sort
// of packed keys.
#include "sorts.h"

namespace natjoin {

namespace {

// Sorts from[0, n), keys that agree on their bits from `high` up, by their
// bits [low, high), stably, into to[0, n); from[] is working space. Least
// significant digit first, digits of at most 11 bits and of about as many
// bits as the run's size has (so that clearing and summing the counts costs
// no more than placing the keys), skipping those that all keys share.
void sort_run_into(uint64_t* from, size_t n, uint64_t* to, unsigned low, unsigned high) {
  constexpr size_t kFew = 64;  // sorted by comparison, which the keys' low bits keep stable
  if (n <= kFew || high <= low) {
    std::copy(from, from + n, to);
    if (high > low) std::sort(to, to + n);
    return;
  }
  const unsigned widest = std::min(11u, static_cast<unsigned>(std::bit_width(n)));
  const unsigned passes = (high - low + widest - 1) / widest, digit = (high - low + passes - 1) / passes;
  std::vector<uint32_t> count(size_t{1} << digit);
  uint64_t *source = from, *target = to;
  for (unsigned shift = low; shift < high; shift += digit) {
    const uint64_t mask = (uint64_t{1} << std::min(digit, high - shift)) - 1;
    std::fill(count.begin(), count.end(), 0);
    for (size_t i = 0; i < n; ++i) ++count[(source[i] >> shift) & mask];
    if (count[(source[0] >> shift) & mask] == n) continue;
    uint32_t placed = 0;
    for (uint32_t& c : count) placed += std::exchange(c, placed);
    for (size_t i = 0; i < n; ++i) target[count[(source[i] >> shift) & mask]++] = source[i];
    std::swap(source, target);
  }
  if (source != to) std::copy(source, source + n, to);
}

}  // namespace

void radix_sort(KeyedItem* items, size_t n, KeyedItem* buffer) {
  if (n == 0) return;
  std::vector<size_t> counts(8 * 256, 0);
  for (size_t i = 0; i < n; ++i)
    for (unsigned byte = 0; byte < 8; ++byte) ++counts[byte * 256 + ((items[i].key >> (8 * byte)) & 255)];
  KeyedItem *from = items, *to = buffer;
  for (unsigned byte = 0; byte < 8; ++byte) {
    size_t* count = counts.data() + byte * 256;
    if (count[(items[0].key >> (8 * byte)) & 255] == n) continue;
    size_t offset = 0;
    for (int digit = 0; digit < 256; ++digit) {
      size_t here = count[digit];
      count[digit] = offset;
      offset += here;
    }
    for (size_t i = 0; i < n; ++i) to[count[(from[i].key >> (8 * byte)) & 255]++] = from[i];
    std::swap(from, to);
  }
  if (from != items) std::copy(from, from + n, items);
}

void radix_sort(BulkVector<KeyedItem>& items) {
  BulkVector<KeyedItem> buffer(items.size());
  radix_sort(items.data(), items.size(), buffer.data());
}

void sort_packed_keys(uint64_t* keys, size_t n, uint64_t* buffer, unsigned low) {
  if (n < 2) return;
  // The bits from `high` up are the same in every key.
  const size_t pieces = piece_count(n, piece_size(1 << 16));
  std::vector<uint64_t> differ(pieces, 0);
  run_tasks(pieces, [&](size_t k) {
    for (size_t i = piece_begin(n, pieces, k), end = piece_begin(n, pieces, k + 1); i < end; ++i)
      differ[k] |= keys[i] ^ keys[0];
  });
  uint64_t all = 0;
  for (const uint64_t d : differ) all |= d;
  if ((all >> low) == 0) return;  // in order already
  const unsigned high = static_cast<unsigned>(std::bit_width(all));
  // The top digit: a piece of the keys counted on each thread, then each
  // piece placed after the keys of the same digit in earlier pieces.
  const unsigned top = std::min(11u, high - low), shift = high - top;
  const size_t digits = size_t{1} << top;
  auto digit_of = [&](uint64_t key) { return static_cast<size_t>((key >> shift) & (digits - 1)); };
  std::vector<size_t> counts(pieces * digits, 0);  // counts[k * digits + d]
  run_tasks(pieces, [&](size_t k) {
    size_t* count = counts.data() + k * digits;
    for (size_t i = piece_begin(n, pieces, k), end = piece_begin(n, pieces, k + 1); i < end; ++i)
      ++count[digit_of(keys[i])];
  });
  std::vector<size_t> run_start(digits + 1);
  size_t placed = 0;
  for (size_t d = 0; d < digits; ++d) {
    run_start[d] = placed;
    for (size_t k = 0; k < pieces; ++k) placed += std::exchange(counts[k * digits + d], placed);
  }
  run_start[digits] = n;
  run_tasks(pieces, [&](size_t k) {
    size_t* next = counts.data() + k * digits;
    for (size_t i = piece_begin(n, pieces, k), end = piece_begin(n, pieces, k + 1); i < end; ++i)
      buffer[next[digit_of(keys[i])]++] = keys[i];
  });
  // Each run of one top digit back into keys, sorted on the lower digits:
  // the runs that start in a piece of the positions go to its thread.
  run_tasks(pieces, [&](size_t k) {
    auto first_run_from = [&](size_t at) {
      return static_cast<size_t>(std::lower_bound(run_start.begin(), run_start.end() - 1, at) - run_start.begin());
    };
    for (size_t d = first_run_from(piece_begin(n, pieces, k)), last = first_run_from(piece_begin(n, pieces, k + 1));
         d < last; ++d)
      sort_run_into(buffer + run_start[d], run_start[d + 1] - run_start[d], keys + run_start[d], low, shift);
  });
}

void sort_by_key(KeyedItem* items, size_t n, KeyedItem* buffer) {
  if (n < 1024) {
    std::sort(items, items + n, [](const KeyedItem& a, const KeyedItem& b) { return a.key < b.key; });
  } else {
    radix_sort(items, n, buffer);
  }
}

}  // namespace natjoin

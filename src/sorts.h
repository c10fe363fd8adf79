// The general sorts that the order stage ranks values with: a stable radix
// sort of items by a 64-bit key (radix_sort), a sort by key that leaves the
// order of equal keys open (sort_by_key), and a sort of texts in byte order
// by windows of eight bytes (sort_quoted_texts), on all threads.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "bulk_allocator.h"
#include "parallel.h"
#include "values.h"

namespace natjoin {

// Packed to 12 bytes: the sorts move these by the million, and hold two
// arrays of them at once.
struct __attribute__((packed)) KeyedItem {
  uint64_t key;
  uint32_t item;
};

// Sorts items[0, n) by key, stably: least significant byte first, skipping
// the bytes that all keys share. `buffer` is working space for n items.
void radix_sort(KeyedItem* items, size_t n, KeyedItem* buffer);
void radix_sort(BulkVector<KeyedItem>& items);

// Sorts items[0, n) by key; the order of equal keys is unspecified.
void sort_by_key(KeyedItem* items, size_t n, KeyedItem* buffer);

// The bytes [offset, offset + 8) of a text read as a big-endian integer, the
// bytes past its end read as zero: keys order as the texts' bytes do, but a
// text that ends within the window ties with one that has zero bytes there.
inline uint64_t window_key(std::string_view text, size_t offset) {
  if (text.size() >= offset + 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + offset, 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
  }
  uint64_t key = 0;
  for (size_t i = offset; i < offset + 8; ++i)
    key = key << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  return key;
}

// Sorts items[0, n), texts that all begin with the same byte, in byte order,
// and sets new_text[i] to whether the text at i differs from the one before
// (new_text[0] is left as it is): a radix sort on the first window of bytes,
// then on the next window within each run of equal keys, and so on (without
// recursing, since texts may share very long prefixes); small runs go to a
// comparison sort. `text_of(item)` gives an item's text. The first window
// takes its keys on all threads, and the runs it leaves are sorted on all
// threads, apart from each other.
template <typename TextOf>
void sort_quoted_texts(KeyedItem* items, size_t n, TextOf&& text_of, KeyedItem* buffer, uint8_t* new_text) {
  struct Range {
    size_t begin, end, offset;  // the texts in [begin, end) agree on their bytes before offset
  };
  // Sorts the texts of `range` on their window at range.offset; appends to
  // `runs` the runs of equal keys that the next window must sort.
  auto sort_window = [&](const Range& range, std::vector<Range>& runs) {
    KeyedItem* first = items + range.begin;
    uint8_t* is_new = new_text + range.begin;
    const size_t size = range.end - range.begin;
    size_t shortest = std::numeric_limits<size_t>::max(), longest = 0;
    // Keys the texts of [begin, end), widening [low, high] to their lengths.
    auto key = [&](size_t begin, size_t end, size_t& low, size_t& high) {
      for (size_t i = begin; i < end; ++i) {
        std::string_view text = text_of(first[i].item);
        first[i].key = window_key(text, range.offset);
        low = std::min(low, text.size());
        high = std::max(high, text.size());
      }
    };
    const size_t pieces = piece_count(size, 1 << 16);
    if (pieces == 1) {
      key(0, size, shortest, longest);
    } else {
      std::vector<std::pair<size_t, size_t>> lengths(pieces, {shortest, longest});
      run_tasks(pieces, [&](size_t k) {
        key(piece_begin(size, pieces, k), piece_begin(size, pieces, k + 1), lengths[k].first, lengths[k].second);
      });
      for (const auto& [low, high] : lengths) {
        shortest = std::min(shortest, low);
        longest = std::max(longest, high);
      }
    }
    if (longest <= range.offset && shortest == longest) {
      std::fill(is_new + 1, is_new + size, 0);  // all the same text
      return;
    }
    if (size <= 16 || longest <= range.offset) {
      // Texts that agree before offset: the tails decide, and when both are
      // empty (one text may have ended within a zero-padded window) the
      // shorter text, a prefix of the other, comes first.
      auto less = [&](const KeyedItem& a, const KeyedItem& b) {
        std::string_view x = text_of(a.item), y = text_of(b.item);
        int c = compare_bytes(x.substr(std::min(range.offset, x.size())), y.substr(std::min(range.offset, y.size())));
        return c != 0 ? c < 0 : x.size() < y.size();
      };
      std::sort(first, first + size, less);
      for (size_t i = 1; i < size; ++i) is_new[i] = less(first[i - 1], first[i]);
      return;
    }
    sort_by_key(first, size, buffer + range.begin);
    for (size_t i = 0, j; i < size; i = j) {
      for (j = i + 1; j < size && first[j].key == first[i].key;) is_new[j++] = 0;
      if (j < size) is_new[j] = 1;
      if (j - i > 1) runs.push_back({range.begin + i, range.begin + j, range.offset + 8});
    }
  };
  // Sorts `todo` and every run that it leaves, one window after another.
  auto sort_runs = [&](std::vector<Range>& todo) {
    while (!todo.empty()) {
      const Range range = todo.back();
      todo.pop_back();
      sort_window(range, todo);
    }
  };
  std::vector<Range> runs;
  sort_window({0, n, 1}, runs);
  // Pieces of about equal numbers of texts.
  const size_t pieces = piece_count(n, 1 << 16);
  if (pieces == 1 || runs.size() < 2) {
    sort_runs(runs);
    return;
  }
  std::vector<size_t> cut(pieces + 1, runs.size());
  cut[0] = 0;
  for (size_t r = 0, k = 1; r < runs.size(); ++r)
    while (k < pieces && runs[r].begin >= piece_begin(n, pieces, k)) cut[k++] = r;
  run_tasks(pieces, [&](size_t k) {
    std::vector<Range> todo(runs.begin() + static_cast<std::ptrdiff_t>(cut[k]),
                            runs.begin() + static_cast<std::ptrdiff_t>(cut[k + 1]));
    sort_runs(todo);
  });
}

}  // namespace natjoin

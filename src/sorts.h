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
#include <type_traits>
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

// Sorts keys[0, n) in ascending order, on all threads. REQUIRES: the keys
// are distinct, and the bits below `low` rise with the position among keys
// that agree on the bits from `low` up (a number in generation order, say),
// so that only those bits need sorting: a radix sort on their top digit
// first, then of each of its runs, which fit the caches, on its lower
// digits. `buffer` is working space for n keys.
void sort_packed_keys(uint64_t* keys, size_t n, uint64_t* buffer, unsigned low);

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

namespace sorts_detail {

// The steps of sort_quoted_texts (below), over its arguments.
template <typename TextOf>
class QuotedTextSort {
 public:
  QuotedTextSort(KeyedItem* items, TextOf& text_of, KeyedItem* buffer, uint8_t* new_text)
      : items_(items), text_of_(text_of), buffer_(buffer), new_text_(new_text) {}

  void sort(size_t n) {
    std::vector<Range> runs;
    sort_window({0, n, 1}, runs);
    sort_runs_on_all_threads(n, runs);
  }

 private:
  struct Range {
    size_t begin, end, offset;  // the texts in [begin, end) agree on their bytes before offset
  };
  struct Lengths {
    size_t shortest = std::numeric_limits<size_t>::max(), longest = 0;
  };

  // Sorts the texts of `range` on their window at range.offset; appends to
  // `runs` the runs of equal keys that the next window must sort.
  void sort_window(const Range& range, std::vector<Range>& runs) {
    const Lengths lengths = key_window(range);
    if (lengths.longest <= range.offset && lengths.shortest == lengths.longest) {
      std::fill(new_text_ + range.begin + 1, new_text_ + range.end, 0);  // all the same text
      return;
    }
    if (range.end - range.begin <= 16 || lengths.longest <= range.offset) {
      sort_by_tails(range);
      return;
    }
    sort_by_key(items_ + range.begin, range.end - range.begin, buffer_ + range.begin);
    mark_runs_of_equal_keys(range, runs);
  }

  // Sets the keys of `range` to its texts' windows at range.offset, on all
  // threads when it is large, and gives the lengths of its texts.
  Lengths key_window(const Range& range) {
    auto key = [&](size_t begin, size_t end, Lengths& lengths) {
      for (size_t i = begin; i < end; ++i) {
        std::string_view text = text_of_(items_[i].item);
        items_[i].key = window_key(text, range.offset);
        lengths.shortest = std::min(lengths.shortest, text.size());
        lengths.longest = std::max(lengths.longest, text.size());
      }
    };
    const size_t size = range.end - range.begin;
    const size_t pieces = piece_count(size, 1 << 16);
    Lengths all;
    if (pieces == 1) {
      key(range.begin, range.end, all);
      return all;
    }
    std::vector<Lengths> of_piece(pieces);
    run_tasks(pieces, [&](size_t k) {
      key(range.begin + piece_begin(size, pieces, k), range.begin + piece_begin(size, pieces, k + 1), of_piece[k]);
    });
    for (const Lengths& lengths : of_piece) {
      all.shortest = std::min(all.shortest, lengths.shortest);
      all.longest = std::max(all.longest, lengths.longest);
    }
    return all;
  }

  // Texts that agree before offset: the tails decide, and when both are
  // empty (one text may have ended within a zero-padded window) the shorter
  // text, a prefix of the other, comes first.
  void sort_by_tails(const Range& range) {
    auto less = [&](const KeyedItem& a, const KeyedItem& b) {
      std::string_view x = text_of_(a.item), y = text_of_(b.item);
      int c = compare_bytes(x.substr(std::min(range.offset, x.size())), y.substr(std::min(range.offset, y.size())));
      return c != 0 ? c < 0 : x.size() < y.size();
    };
    std::sort(items_ + range.begin, items_ + range.end, less);
    for (size_t i = range.begin + 1; i < range.end; ++i) new_text_[i] = less(items_[i - 1], items_[i]);
  }

  // After the sort by key: marks where the key changes, and appends the
  // runs of two or more equal keys to `runs`, for the next window.
  void mark_runs_of_equal_keys(const Range& range, std::vector<Range>& runs) {
    for (size_t i = range.begin, j; i < range.end; i = j) {
      for (j = i + 1; j < range.end && items_[j].key == items_[i].key;) new_text_[j++] = 0;
      if (j < range.end) new_text_[j] = 1;
      if (j - i > 1) runs.push_back({i, j, range.offset + 8});
    }
  }

  // Sorts `todo` and every run that it leaves, one window after another
  // (without recursing, since texts may share very long prefixes).
  void sort_runs(std::vector<Range>& todo) {
    while (!todo.empty()) {
      const Range range = todo.back();
      todo.pop_back();
      sort_window(range, todo);
    }
  }

  // Sorts the runs that the first window left, in pieces of about equal
  // numbers of texts on all threads, apart from each other.
  void sort_runs_on_all_threads(size_t n, std::vector<Range>& runs) {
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

  KeyedItem* const items_;
  TextOf& text_of_;
  KeyedItem* const buffer_;
  uint8_t* const new_text_;
};

}  // namespace sorts_detail

// Sorts items[0, n), texts that all begin with the same byte, in byte order,
// and sets new_text[i] to whether the text at i differs from the one before
// (new_text[0] is left as it is): a radix sort on the first window of bytes,
// then on the next window within each run of equal keys, and so on; small
// runs go to a comparison sort. `text_of(item)` gives an item's text. The
// first window takes its keys on all threads, and the runs it leaves are
// sorted on all threads, apart from each other.
template <typename TextOf>
void sort_quoted_texts(KeyedItem* items, size_t n, TextOf&& text_of, KeyedItem* buffer, uint8_t* new_text) {
  sorts_detail::QuotedTextSort<std::remove_reference_t<TextOf>>(items, text_of, buffer, new_text).sort(n);
}

}  // namespace natjoin

// The radix sort of keyed items, and the sort by key built on it.
#include "sorts.h"

namespace natjoin {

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

void sort_by_key(KeyedItem* items, size_t n, KeyedItem* buffer) {
  if (n < 1024) {
    std::sort(items, items + n, [](const KeyedItem& a, const KeyedItem& b) { return a.key < b.key; });
  } else {
    radix_sort(items, n, buffer);
  }
}

}  // namespace natjoin

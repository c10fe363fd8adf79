// Tests of the general sorts against the standard library's: the radix sort
// stable on keys that share bytes; texts in byte order by windows of eight
// bytes, with the marks of where a new text starts, on one and on several
// threads, for texts that share long prefixes or end inside a window.
#include "sorts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "parallel.h"
#include "values.h"

namespace natjoin {
namespace {

TEST(RadixSort, SortsByKeyStablyWhateverBytesTheKeysShare) {
  std::mt19937_64 random(7);
  // Keys that differ in a few bytes only (the others are skipped), and many
  // equal keys, whose items must keep their order.
  for (uint64_t mask : {~uint64_t{0}, uint64_t{0xff00}, uint64_t{0xff000000000000ff}, uint64_t{0}}) {
    std::vector<KeyedItem> items(5000);
    for (uint32_t i = 0; i < items.size(); ++i) items[i] = {(random() & mask) % 997 * (mask | 1), i};
    std::vector<KeyedItem> expected = items;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const KeyedItem& a, const KeyedItem& b) { return a.key < b.key; });
    BulkVector<KeyedItem> sorted(items.begin(), items.end());
    radix_sort(sorted);
    ASSERT_EQ(sorted.size(), expected.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
      ASSERT_EQ(sorted[i].key, expected[i].key) << "mask " << mask << ", at " << i;
      ASSERT_EQ(sorted[i].item, expected[i].item) << "mask " << mask << ", at " << i;
    }
  }
}

class SortQuotedTexts : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override { set_parallel_for_testing(GetParam(), GetParam() > 1); }
  void TearDown() override { set_parallel_for_testing(0, false); }
};

INSTANTIATE_TEST_SUITE_P(Threads, SortQuotedTexts, ::testing::Values(1, 3));

TEST_P(SortQuotedTexts, SortsInByteOrderAndMarksWhereEachNewTextStarts) {
  std::mt19937 random(11);
  // Texts that start with the quote, share prefixes of up to 40 bytes, end
  // inside a window (where zero bytes would pad them: "'a" and "'a\0"),
  // and repeat.
  const std::string prefix = "'" + std::string(40, 'p');
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    std::string text = prefix.substr(0, 1 + random() % prefix.size());
    for (unsigned extra = random() % 4; extra > 0; --extra) text += "\0az\xff"[random() % 4];
    texts.push_back(text);
  }
  std::vector<KeyedItem> items(texts.size()), buffer(texts.size());
  for (uint32_t i = 0; i < items.size(); ++i) items[i] = {0, i};
  std::vector<uint8_t> new_text(texts.size(), 1);
  sort_quoted_texts(
      items.data(), items.size(), [&](uint32_t item) { return std::string_view(texts[item]); }, buffer.data(),
      new_text.data());
  for (size_t i = 1; i < items.size(); ++i) {
    const std::string_view before = texts[items[i - 1].item], here = texts[items[i].item];
    ASSERT_LE(compare_bytes(before, here), 0) << "at " << i;
    ASSERT_EQ(new_text[i] != 0, before != here) << "at " << i;
  }
}

}  // namespace
}  // namespace natjoin

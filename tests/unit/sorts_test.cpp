// Tests of the general sorts against the standard library's: the radix sort
// stable on keys that share bytes; texts in byte order by windows of eight
// bytes, with the marks of where a new text starts, on one and on several
// threads, for texts that share long prefixes or end inside a window; and
// keys of a value above a rising number, on one and on several threads.
#include "sorts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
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

// Keys of a value above a number that rises with the position: the top
// digit's runs (one run of all keys, many runs of one key, runs over the
// comparison sort's size and under it), and values that leave some digits
// shared or differ only in their lowest bit.
class SortPackedKeys : public SortQuotedTexts {};

INSTANTIATE_TEST_SUITE_P(Threads, SortPackedKeys, ::testing::Values(1, 3));

TEST_P(SortPackedKeys, SortsKeysOfAValueAboveARisingNumber) {
  std::mt19937_64 random(5);
  const struct {
    size_t n;
    uint64_t values;  // drawn from [0, values) times `scale`
    uint64_t scale;
  } cases[] = {{70000, 1, 1}, {70000, 2, 1}, {70000, 1000, 1}, {70000, 1 << 30, 1}, {70000, 1000, 1 << 20},
               {70000, 3, 7}, {100, 40, 1},  {2, 2, 1},        {70000, 70000, 1},   {1 << 17, 5, uint64_t{1} << 40}};
  for (const auto& c : cases) {
    const unsigned low = static_cast<unsigned>(std::bit_width(c.n - 1));
    std::vector<uint64_t> keys(c.n), buffer(c.n);
    for (size_t i = 0; i < c.n; ++i) keys[i] = (random() % c.values * c.scale) << low | i;
    std::vector<uint64_t> expected = keys;
    std::sort(expected.begin(), expected.end());
    sort_packed_keys(keys.data(), keys.size(), buffer.data(), low);
    EXPECT_TRUE(keys == expected) << c.n << " keys of " << c.values << " values times " << c.scale;
  }
}

}  // namespace
}  // namespace natjoin

// Tests of the join's key table: keys found by hash and by the caller's
// comparison, whatever slots their hashes share; probes that run past the
// end of the table; a table filled to its count of keys.
#include "key_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace natjoin {
namespace {

// Keys given by row: the table sees their hashes; the comparison sees rows.
struct Keys {
  std::vector<std::string> of_row;
  std::vector<uint64_t> hash_of_row;

  // Inserts row r, or returns the row of its key inserted before.
  uint32_t insert(KeyTable& table, uint32_t r) const {
    KeyTable::Slot& slot = table.find(hash_of_row[r], [&](uint32_t held) { return of_row[held] == of_row[r]; });
    if (slot.row != KeyTable::kEmpty) return slot.row;
    KeyTable::fill(slot, hash_of_row[r], r);
    return r;
  }
};

TEST(KeyTable, FindsEachKeyWhateverTheSlotsItsHashShares) {
  // Hashes alike in their low bits (one home slot), some alike in their high
  // bits too (the tag): only the comparison tells those keys apart.
  const uint64_t home = 5;
  Keys keys;
  keys.of_row = {"a", "b", "c", "a", "d", "b", "e"};
  for (const std::string& key : keys.of_row) {
    const uint64_t tag = key == "d" || key == "e" ? 7 : static_cast<uint64_t>(key[0]);
    keys.hash_of_row.push_back(tag << 32 | home);
  }
  KeyTable table(keys.of_row.size());
  const std::vector<uint32_t> first_of = {0, 1, 2, 0, 4, 1, 6};
  for (uint32_t r = 0; r < keys.of_row.size(); ++r) EXPECT_EQ(keys.insert(table, r), first_of[r]) << "row " << r;
  // A key never inserted: its probe ends at an empty slot.
  const KeyTable& found = table;
  EXPECT_EQ(found.find(uint64_t{7} << 32 | home, [](uint32_t) { return false; }).row, KeyTable::kEmpty);
  EXPECT_EQ(found.home(home).row, 0u);
}

TEST(KeyTable, ProbesWrapPastTheEndAndHoldAllItsKeys) {
  // 1,000 keys whose home is the last slots of the table: probes wrap round
  // to its start; every key is found again, in a table sized for them.
  const size_t count = 1000;
  Keys keys;
  for (size_t i = 0; i < count; ++i) {
    keys.of_row.push_back(std::to_string(i));
    keys.hash_of_row.push_back(uint64_t{i} << 32 | (hash_capacity(count) - 1 - i % 3));
  }
  KeyTable table(count);
  for (uint32_t r = 0; r < count; ++r) EXPECT_EQ(keys.insert(table, r), r);
  for (uint32_t r = 0; r < count; ++r) EXPECT_EQ(keys.insert(table, r), r) << "row " << r << " inserted again";
}

}  // namespace
}  // namespace natjoin

// Tests of the hash against keys crafted to collide: such keys are easy to
// write for a hash without a secret seed, since each of its steps can be
// undone; with the seed they spread over the table, and a join on them
// gives the right rows.
#include "hashing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "outputs.h"
#include "values.h"

namespace natjoin {
namespace {

constexpr uint64_t kMultiplier = 0xd6e8feb86659fd93ULL;

uint64_t unmix_bits(uint64_t x) {
  uint64_t inverse = kMultiplier;  // Newton's iteration for the inverse modulo 2^64
  for (int i = 0; i < 5; ++i) inverse *= 2 - kMultiplier * inverse;
  x ^= x >> 32;
  x *= inverse;
  x ^= x >> 32;
  x *= inverse;
  x ^= x >> 32;
  return x;
}

// hash_bytes under the seed 0, which the keys below are crafted against.
uint64_t unseeded_hash(std::string_view text) { return hash_bytes_seeded(text, 0); }

// `count` quoted keys of 17 bytes that unseeded_hash maps to one value: a
// counter in the first 8 bytes, then 8 bytes that bring the state back to a
// fixed one, then the closing quote. Keys whose crafted bytes would end the
// line or the value are skipped.
std::vector<std::string> colliding_keys(size_t count) {
  const uint64_t target = 0x0123456789abcdefULL;
  std::vector<std::string> keys;
  for (uint32_t counter = 0; keys.size() < count; ++counter) {
    char first[9];
    std::snprintf(first, sizeof first, "'%07u", counter);
    uint64_t word;
    std::memcpy(&word, first, 8);
    const uint64_t state = mix_bits((0 ^ 17) ^ word);
    const uint64_t second = unmix_bits(target) ^ state;
    std::string key(first, 8);
    key.append(reinterpret_cast<const char*>(&second), 8);
    key += '\'';
    if (key.find_first_of(std::string_view(",\n\r\0", 4), 8) != std::string::npos) continue;
    keys.push_back(std::move(key));
  }
  return keys;
}

size_t fullest_slot(const std::vector<std::string>& keys, uint64_t (*hash)(std::string_view)) {
  std::map<uint64_t, size_t> load;
  size_t most = 0;
  for (const auto& key : keys) most = std::max(most, ++load[hash(key) & 0xffff]);
  return most;
}

TEST(HashBytes, EqualTextsHashAlikeAndNearTextsApart) {
  // The same bytes in other buffers, and texts that differ in one byte, in
  // their length, or in zero bytes at the end (which the last word pads with).
  const std::string text = "a value of some length, with a tail";
  std::map<uint64_t, std::string> seen;
  for (size_t length = 0; length <= text.size(); ++length) {
    const std::string prefix = text.substr(0, length), copy(prefix.begin(), prefix.end());
    EXPECT_EQ(hash_bytes(prefix), hash_bytes(copy));
    for (const std::string& other : {prefix, prefix + '\0', prefix + "\0\0"}) {
      auto [held, fresh] = seen.emplace(hash_bytes(other), other);
      EXPECT_TRUE(fresh || held->second == other)
          << testing::PrintToString(other) << " and " << testing::PrintToString(held->second);
    }
    for (size_t i = 0; i < length; ++i) {
      std::string changed = prefix;
      changed[i] ^= 1;
      EXPECT_NE(hash_bytes(changed), hash_bytes(prefix)) << length << ", byte " << i;
    }
  }
}

TEST(HashBytes, CraftedKeysSpreadOverTheTable) {
  const std::vector<std::string> keys = colliding_keys(20000);
  EXPECT_EQ(fullest_slot(keys, unseeded_hash), keys.size());
  EXPECT_LT(fullest_slot(keys, [](std::string_view text) { return hash_bytes(text); }), 50u);
}

TEST(HashBytes, JoinOnCraftedKeysGivesEveryRow) {
  // 20,000 keys: one slot for all of them would cost 200 million probes.
  std::vector<std::string> keys = colliding_keys(20000);
  std::string input = "join(L, R)\nL(k char(17), v int)\n";
  for (size_t i = 0; i < keys.size(); ++i) input += keys[i] + "," + std::to_string(i) + "\n";
  input += "\nR(k char(17), w int)\n";
  for (size_t i = keys.size(); i-- > 0;) input += keys[i] + "," + std::to_string(2 * i) + "\n";
  std::vector<size_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return compare_bytes(keys[a], keys[b]) < 0; });
  std::string expected = "result(k char(17), v int, w int)\n";
  for (size_t i : order) expected += keys[i] + "," + std::to_string(i) + "," + std::to_string(2 * i) + "\n";
  std::string output = engine_output(input, "in.txt");
  EXPECT_TRUE(output.ends_with("\n" + expected)) << "the result has " << std::count(output.begin(), output.end(), '\n');
}

}  // namespace
}  // namespace natjoin

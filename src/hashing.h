// A fast, non-cryptographic hash of byte strings, for the engine's hash tables.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace natjoin {

inline uint64_t mix_bits(uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  return x;
}

inline uint64_t hash_bytes(std::string_view text) {
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ text.size();
  const char* p = text.data();
  size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = mix_bits(h ^ word);
  }
  if (n > 0) {
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = mix_bits(h ^ word ^ 0xff);
  }
  return h;
}

// The smallest power of two that is at least 2 * count and at least 16: a
// table size that keeps open addressing at most half full.
inline size_t hash_capacity(size_t count) {
  size_t capacity = 16;
  while (capacity < 2 * count) capacity *= 2;
  return capacity;
}

}  // namespace natjoin

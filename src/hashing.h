// A fast, non-cryptographic hash of byte strings, for the engine's hash
// tables, keyed per run with a random seed.
#pragma once

#include <sys/random.h>

#include <chrono>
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

// A seed from the operating system's random source, or failing that from
// the clock and the address space layout.
inline uint64_t random_hash_seed() {
  uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
    seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           reinterpret_cast<uintptr_t>(&seed);
  }
  return seed;
}

// Every step of hash_bytes can be inverted, so without a secret seed keys
// could be written that all fall in one slot, and a hash join would take
// quadratic time. The output never depends on the seed: pairs come out in
// generation order and ranks do not depend on where values were hashed.
inline const uint64_t kHashSeed = random_hash_seed();

// hash_bytes under a given seed; the tests craft keys against seed 0.
inline uint64_t hash_bytes_seeded(std::string_view text, uint64_t seed) {
  uint64_t h = seed ^ text.size();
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

inline uint64_t hash_bytes(std::string_view text) { return hash_bytes_seeded(text, kHashSeed); }

// The smallest power of two that is at least 2 * count and at least 16: a
// table size that keeps open addressing at most half full.
inline size_t hash_capacity(size_t count) {
  size_t capacity = 16;
  while (capacity < 2 * count) capacity *= 2;
  return capacity;
}

}  // namespace natjoin

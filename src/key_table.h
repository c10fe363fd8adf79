// The open-addressing table of the join's hash tables: the keys of a
// relation's rows (their values in some columns), each slot holding the high
// half of a key's hash and one row of that key. It is at most half full, so
// that a probe ends within a few slots; the caller hashes the keys and says
// when two rows hold the same one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "bulk_allocator.h"
#include "hashing.h"

namespace natjoin {

class KeyTable {
 public:
  static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();
  struct Slot {
    uint32_t hash_tag;  // the high half of the key's hash
    uint32_t row;       // a row of the key, or kEmpty
  };

  // Room for `keys` keys.
  explicit KeyTable(size_t keys) : slots_(hash_capacity(keys), Slot{0, kEmpty}), mask_(slots_.size() - 1) {}

  // The slot where a probe for `hash` starts: to fetch ahead of a probe, or
  // to peek at its row.
  const Slot& home(uint64_t hash) const { return slots_[hash & mask_]; }

  // The slot of the key whose hash is `hash` and for whose row same(row) is
  // true, or the empty slot where that key goes.
  template <typename Same>
  Slot& find(uint64_t hash, Same&& same) {
    const uint32_t tag = tag_of(hash);
    for (size_t k = hash & mask_;; k = (k + 1) & mask_) {
      Slot& slot = slots_[k];
      if (slot.row == kEmpty || (slot.hash_tag == tag && same(slot.row))) return slot;
    }
  }
  template <typename Same>
  const Slot& find(uint64_t hash, Same&& same) const {
    return const_cast<KeyTable*>(this)->find(hash, same);
  }

  // Puts the key of `hash` in the empty slot that find() gave, with `row`.
  static void fill(Slot& slot, uint64_t hash, uint32_t row) { slot = Slot{tag_of(hash), row}; }

  // Gives back the table's memory; the table is empty and unusable after.
  void release() { slots_ = BulkVector<Slot>(); }

 private:
  static uint32_t tag_of(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

  BulkVector<Slot> slots_;
  size_t mask_;
};

}  // namespace natjoin

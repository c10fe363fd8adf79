// An allocator for the engine's large arrays. Blocks of 2 MiB and more are
// mapped directly and marked for transparent huge pages, so that filling
// them costs one page fault per 2 MiB instead of one per 4 KiB; freed blocks
// are kept for reuse, since the kernel must zero every fresh page; smaller
// blocks come from operator new. Elements are default-initialised: resize()
// leaves integers and pointers unset. Threads may allocate at once: the list
// of freed blocks is guarded by a lock.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "mechanisms.h"

namespace natjoin {

namespace bulk {

constexpr size_t kHugePage = size_t{1} << 21;

inline size_t mapped_size(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// Maps `bytes` (a multiple of kHugePage) at a huge-page boundary.
inline void* map_fresh(size_t bytes) {
  void* raw = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  uintptr_t end = start + bytes + kHugePage;
  if (end > aligned + bytes) ::munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
  void* block = reinterpret_cast<void*>(aligned);
  ask_for_huge_pages(block, bytes);
  return block;
}

struct Block {
  void* start;
  size_t bytes;
};

// Freed blocks, kept mapped for reuse, and the lock that guards them.
inline std::vector<Block>& free_blocks() {
  static std::vector<Block> blocks;
  return blocks;
}
inline std::mutex& free_blocks_lock() {
  static std::mutex lock;
  return lock;
}

// Returns a block of `bytes` (a multiple of kHugePage): the smallest freed
// block that is large enough, trimmed to size, or else the largest freed
// block grown to size, or else a fresh one. The other freed blocks, too
// small to serve, are unmapped first, so that keeping them never raises the
// peak of memory in use.
inline void* map(size_t bytes) {
  std::lock_guard<std::mutex> hold(free_blocks_lock());
  std::vector<Block>& blocks = free_blocks();
  size_t best = blocks.size();
  for (size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].bytes >= bytes && (best == blocks.size() || blocks[i].bytes < blocks[best].bytes)) best = i;
  if (best == blocks.size()) {
    if (blocks.empty()) return map_fresh(bytes);
    // Grow the largest freed block instead: its pages, already zeroed and
    // mapped, serve again, and only the rest is fresh.
    auto largest = std::max_element(blocks.begin(), blocks.end(),
                                    [](const Block& a, const Block& b) { return a.bytes < b.bytes; });
    Block block = *largest;
    blocks.erase(largest);
    for (const Block& other : blocks) ::munmap(other.start, other.bytes);
    blocks.clear();
    void* grown = ::mremap(block.start, block.bytes, bytes, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) {
      ::munmap(block.start, block.bytes);
      return map_fresh(bytes);
    }
    ask_for_huge_pages(grown, bytes);
    return grown;
  }
  Block block = blocks[best];
  blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(best));
  if (block.bytes > bytes) ::munmap(static_cast<char*>(block.start) + bytes, block.bytes - bytes);
  return block.start;
}

inline void unmap(void* start, size_t bytes) {
  std::lock_guard<std::mutex> hold(free_blocks_lock());
  try {
    free_blocks().push_back({start, bytes});
  } catch (const std::bad_alloc&) {
    ::munmap(start, bytes);
  }
}

}  // namespace bulk

template <typename T>
struct BulkAllocator {
  using value_type = T;

  BulkAllocator() = default;
  template <typename U>
  BulkAllocator(const BulkAllocator<U>&) {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / 2 / sizeof(T)) throw std::bad_alloc();  // also keeps the rounding up from overflowing
    size_t bytes = n * sizeof(T);
    if (bytes < bulk::kHugePage) return static_cast<T*>(::operator new(bytes));
    return static_cast<T*>(bulk::map(bulk::mapped_size(bytes)));
  }
  void deallocate(T* p, size_t n) {
    size_t bytes = n * sizeof(T);
    if (bytes < bulk::kHugePage) {
      ::operator delete(p);
    } else {
      bulk::unmap(p, bulk::mapped_size(bytes));
    }
  }
  // Default-initialises, so that growing an array does not write it twice.
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  bool operator==(const BulkAllocator<U>&) const {
    return true;
  }
};

// A vector for arrays that may grow large.
template <typename T>
using BulkVector = std::vector<T, BulkAllocator<T>>;

}  // namespace natjoin

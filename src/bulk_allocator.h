// An allocator for the engine's large arrays. Blocks of 2 MiB and more are
// mapped directly and marked for transparent huge pages, so that filling
// them costs one page fault per 2 MiB instead of one per 4 KiB; smaller
// blocks come from operator new.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace natjoin {

namespace bulk {

constexpr size_t kHugePage = size_t{1} << 21;

inline size_t mapped_size(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// Maps `bytes` (a multiple of kHugePage) at a huge-page boundary.
inline void* map(size_t bytes) {
  void* raw = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  uintptr_t end = start + bytes + kHugePage;
  if (end > aligned + bytes) ::munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
  void* block = reinterpret_cast<void*>(aligned);
  ::madvise(block, bytes, MADV_HUGEPAGE);
  return block;
}

}  // namespace bulk

template <typename T>
struct BulkAllocator {
  using value_type = T;

  BulkAllocator() = default;
  template <typename U>
  BulkAllocator(const BulkAllocator<U>&) {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    size_t bytes = n * sizeof(T);
    if (bytes < bulk::kHugePage) return static_cast<T*>(::operator new(bytes));
    return static_cast<T*>(bulk::map(bulk::mapped_size(bytes)));
  }
  void deallocate(T* p, size_t n) {
    size_t bytes = n * sizeof(T);
    if (bytes < bulk::kHugePage) {
      ::operator delete(p);
    } else {
      ::munmap(p, bulk::mapped_size(bytes));
    }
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

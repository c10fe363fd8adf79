// Mechanisms that buy speed from the hardware and the kernel, each one a
// call here so that a build can leave it out (NATJOIN_WITHOUT in CMake) and
// bench/bench.py --mechanisms can measure what it gains.
#pragma once

#include <sys/mman.h>

#include <cstddef>

namespace natjoin {

// malloc's heap set up for the engine (heap.h).
#ifdef NATJOIN_WITHOUT_HEAP_SETUP
constexpr bool kHeapSetUp = false;
#else
constexpr bool kHeapSetUp = true;
#endif

// The output handed to the disk every few MiB as it is written, so that the
// flush before the output is committed finds little left to do.
#ifdef NATJOIN_WITHOUT_FLUSH_STEPS
constexpr bool kFlushInSteps = false;
#else
constexpr bool kFlushInSteps = true;
#endif

// Asks for the cache line at `address` ahead of its use, so that a loop over
// rows in no memory order waits for fewer misses.
template <int ForWriting = 0>
inline void prefetch([[maybe_unused]] const void* address) {
#ifndef NATJOIN_WITHOUT_PREFETCH
  __builtin_prefetch(address, ForWriting);
#endif
}

// Marks fresh mapped memory for transparent huge pages: one fault and one
// TLB entry for 2 MiB instead of 512.
inline void ask_for_huge_pages([[maybe_unused]] void* start, [[maybe_unused]] size_t bytes) {
#ifndef NATJOIN_WITHOUT_HUGE_PAGES
  ::madvise(start, bytes, MADV_HUGEPAGE);
#endif
}

}  // namespace natjoin

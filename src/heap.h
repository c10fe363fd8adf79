// How malloc's heap is set up for the engine: one arena for all threads,
// large arrays kept in the heap rather than mapped one by one, and the heap's
// first 64 MiB on huge pages (less under a small memory budget).
#pragma once

#include <cstdint>

namespace natjoin {

// Sets up the heap for a run within `budget` bytes; once per process,
// before the engine's first large array.
void configure_heap(uint64_t budget);

// Gives the pages of the free memory at the heap's top back to the system.
void give_back_heap_top();

}  // namespace natjoin

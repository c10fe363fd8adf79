// The heap's setup: see heap.h.
#include "heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "mechanisms.h"
#include "memory_budget.h"

namespace natjoin {

namespace {

constexpr uintptr_t kSmallPage = 4096;
constexpr uintptr_t kHugePage = uintptr_t{1} << 21;
// How far the heap grows at once: 64 MiB, or a sixteenth of a limit of the
// process (ulimit -v, ulimit -d), whose address space a reserve of 64 MiB
// would take most of, failing a run that needs far less; and no more than a
// quarter of the memory budget, since every huge page that the heap touches
// counts whole in the process's memory, and the heap's part on huge pages
// grows with it.
size_t heap_reserve(uint64_t budget) {
  constexpr size_t kLargest = size_t{64} << 20;
  uint64_t reserve = std::min<uint64_t>(kLargest, budget / 4);
  if (const std::optional<uint64_t> limit = process_memory_limit()) reserve = std::min(reserve, *limit / 16);
  return static_cast<size_t>(reserve);
}

uintptr_t current_break() { return reinterpret_cast<uintptr_t>(::sbrk(0)); }

// What malloc counts of its heap: all it took from the break, and what its
// top holds free.
struct HeapFigures {
  size_t arena;
  size_t keepcost;
};

// mallinfo2 came with glibc 2.33; before it, mallinfo gives the same figures
// as ints, which wrap past 2 GiB. A wrapped arena only makes
// give_back_heap_top() leave the work to malloc_trim.
HeapFigures heap_figures() {
#ifdef NATJOIN_HAVE_MALLINFO2
  const struct mallinfo2 info = ::mallinfo2();
  return {info.arena, info.keepcost};
#else
  const struct mallinfo info = ::mallinfo();
  return {static_cast<unsigned>(info.arena), static_cast<unsigned>(info.keepcost)};
#endif
}

// Where malloc's heap begins, once it has grown from the break: while the
// heap is one block of memory ending at the break, the break less the bytes
// that malloc counts as taken is this. 0 when the heap did not grow.
uintptr_t heap_start = 0;
// Whether the budget is too small for a heap on huge pages: what such a
// heap frees is little, and giving it back would only fault it in again.
bool small_heap = false;

// Grows the heap by heap_reserve(), from a huge-page boundary on, and marks
// that part for huge pages. malloc grows its heap when asked for more than
// its top holds, and writes the headers of the new top and of the block it
// hands out at their starts; a page written before the marking would keep
// its 2 MiB on small pages, so the break first moves to just below the
// boundary, and both headers fall below it. Where the heap is not malloc's
// (a sanitizer's allocator), it does not grow, and nothing is marked.
void reserve_huge_heap(uint64_t budget) {
  // Below two huge pages, the heap's last partly used huge page would cost
  // more than the faults it saves: a small budget keeps small pages, and
  // the heap as it is.
  if (heap_reserve(budget) < 2 * kHugePage) {
    small_heap = true;
    return;
  }
  const uintptr_t now = current_break();
  if (now == static_cast<uintptr_t>(-1)) return;
  const size_t probe = heap_figures().keepcost + kSmallPage;
  const uintptr_t below = (probe + 3 * kSmallPage - 1) & ~(kSmallPage - 1);
  const uintptr_t boundary = (now + below + kHugePage - 1) & ~(kHugePage - 1);
  if (::sbrk(static_cast<intptr_t>(boundary - below - now)) == reinterpret_cast<void*>(-1)) return;
  ::mallopt(M_TOP_PAD, static_cast<int>(heap_reserve(budget)));
  void* volatile grow = ::malloc(probe);
  ::free(grow);
  const uintptr_t end = current_break();
  // A break that could not grow (a limit, or a mapping in the way) leaves
  // malloc to take mapped memory for its top instead.
  if (end <= boundary) return;
  ::madvise(reinterpret_cast<void*>(boundary), end - boundary, MADV_HUGEPAGE);
  // malloc counts in `arena` all it took from the break, the move above too.
  heap_start = end - heap_figures().arena;
}

}  // namespace

void configure_heap(uint64_t budget) {
  if (!kHeapSetUp) return;
  // One arena, and no array mapped apart below 32 MiB nor heap trimmed on
  // each free: what one stage frees serves the next, where fresh pages would
  // have to be zeroed by the kernel again. On huge pages, because a fresh
  // 4 KiB page costs a fault each, and on some virtual machines a fault costs
  // as much as zeroing a whole huge page: an input of 100,000 short rows
  // takes half the time.
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  static const bool reserved = (reserve_huge_heap(budget), true);
  (void)reserved;
}

void give_back_heap_top() {
  if (!kHeapSetUp || small_heap) return;
  // Whole huge pages only: the heap keeps its huge mappings elsewhere, and
  // these come back as huge pages when the heap grows into them again. When
  // the break could not grow, malloc has moved its top to mapped memory and
  // the heap is no longer one block ending at the break: malloc then gives
  // back what it can itself.
  const uintptr_t end = current_break();
  const HeapFigures info = heap_figures();
  if (heap_start == 0 || end - heap_start != info.arena) {
    ::malloc_trim(0);
    return;
  }
  const uintptr_t top = end - info.keepcost;
  const uintptr_t first_whole = (top + kHugePage) & ~(kHugePage - 1);
  if (end > first_whole) ::madvise(reinterpret_cast<void*>(first_whole), end - first_whole, MADV_DONTNEED);
}

}  // namespace natjoin

// The heap's setup and the giving back of its top: memory in use survives,
// also when the heap cannot grow from the break and malloc takes mapped
// memory for its top instead.
#include "heap.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace natjoin {
namespace {

TEST(Heap, GivingBackTheTopKeepsMemoryInUseWhenTheBreakCannotGrow) {
  configure_heap(uint64_t{1} << 30);
  constexpr size_t kBlock = size_t{1} << 20;
  std::vector<char*> in_use;
  for (int i = 0; i < 8; ++i) {
    in_use.push_back(static_cast<char*>(std::malloc(kBlock)));
    ASSERT_NE(in_use.back(), nullptr);
    std::memset(in_use.back(), 'a' + i, kBlock);
  }
  // A mapping just past the break keeps the heap from growing there.
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t past_break = (reinterpret_cast<uintptr_t>(::sbrk(0)) + page - 1) & ~(page - 1);
  void* blocker = ::mmap(reinterpret_cast<void*>(past_break), page, PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (blocker == MAP_FAILED) GTEST_SKIP() << "no room for a mapping past the break";
  // More than the heap holds: its top moves to mapped memory.
  std::vector<void*> more;
  for (int i = 0; i < 12; ++i) more.push_back(std::malloc(16 << 20));
  for (void* block : more) std::free(block);
  give_back_heap_top();
  for (int i = 0; i < 8; ++i)
    for (size_t at = 0; at < kBlock; at += page) ASSERT_EQ(in_use[i][at], 'a' + i) << "block " << i << " at " << at;
  for (char* block : in_use) std::free(block);
  ::munmap(blocker, page);
}

}  // namespace
}  // namespace natjoin

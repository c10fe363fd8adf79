// The memory budget of a run: the size a user gives (--memory, or
// NATJOIN_MEMORY) read as bytes, and the default, a share of the memory that
// the machine, the process's control group or its limits allow; the
// smallest budget, and the longest line that a budget reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace natjoin {

// Reads a size such as 512M, 4G or 1048576: a whole number of bytes, or of
// KiB, MiB, GiB or TiB with the suffix K, M, G or T (either case). Returns
// nothing for anything else, zero and sizes beyond 2^64 included.
std::optional<uint64_t> parse_memory_size(std::string_view text);

// The smallest budget that a run takes: a smaller one is raised to it. Below
// it, the bookkeeping of a join out of core (the list of its sorted runs,
// one for every few pairs of rows) would grow with the result past the
// budget; from it on, a run holds 512 pairs or more.
constexpr uint64_t kSmallestBudget = uint64_t{64} << 10;

// The memory that a run takes beyond its budget, as a limit of the process
// (ulimit -v, ulimit -d) counts it: the program and its libraries, the heap's
// slack, the progress thread, and the stack of each of `threads` threads.
uint64_t fixed_overhead(size_t threads);

// Half of the machine's physical memory or of the control group's memory
// limit, or, when lower, half of what the limits of the address space
// (ulimit -v) and of the data segment (ulimit -d) leave beyond the fixed
// overhead of `threads` threads; never below kSmallestBudget.
uint64_t default_memory_budget(size_t threads);

// The smaller of the limits of the address space and of the data segment
// (ulimit -v, ulimit -d), or nothing when neither is set.
std::optional<uint64_t> process_memory_limit();

// The longest line that a run reads within `budget` when it reads its input
// in windows: an eighth of the budget, since such a line is held whole in
// several places at once (the window, its echo, its record, its result
// row), and 64 KiB at least, which the fixed overhead holds many times.
inline uint64_t longest_line(uint64_t budget) { return std::max<uint64_t>(budget / 8, uint64_t{64} << 10); }

// A size as a person reads it: "16 MiB", "64 KiB", or "1000 bytes".
std::string size_text(uint64_t bytes);

}  // namespace natjoin

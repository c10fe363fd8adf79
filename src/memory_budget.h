// The memory budget of a run: the size a user gives (--memory, or
// NATJOIN_MEMORY) read as bytes, and the default, a share of the memory that
// the machine, the process's control group or its limits allow.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace natjoin {

// Reads a size such as 512M, 4G or 1048576: a whole number of bytes, or of
// KiB, MiB, GiB or TiB with the suffix K, M, G or T (either case). Returns
// nothing for anything else, zero and sizes beyond 2^64 included.
std::optional<uint64_t> parse_memory_size(std::string_view text);

// Half of the machine's physical memory, or of the control group's memory
// limit or the limit of the address space when lower.
uint64_t default_memory_budget();

}  // namespace natjoin

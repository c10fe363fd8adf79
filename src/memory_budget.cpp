// Reading memory sizes, and the default budget from the machine's memory,
// the control group's limit and the limits of the process.
#include "memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace natjoin {

namespace {

// The limit of memory of the control group that the process runs in, as
// cgroup v2 or v1 states it; nothing when there is none or it cannot be read.
std::optional<uint64_t> control_group_limit() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    std::string path;
    if (line.rfind("0::", 0) == 0) {
      path = "/sys/fs/cgroup" + line.substr(3) + "/memory.max";
    } else if (const size_t at = line.find(":memory:"); at != std::string::npos) {
      path = "/sys/fs/cgroup/memory" + line.substr(at + 8) + "/memory.limit_in_bytes";
    } else {
      continue;
    }
    std::ifstream limit_file(path);
    std::string limit;
    if (!(limit_file >> limit) || limit == "max") continue;
    if (const std::optional<uint64_t> bytes = parse_memory_size(limit)) return bytes;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> parse_memory_size(std::string_view text) {
  constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
  int shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        shift = 10;
        break;
      case 'M':
      case 'm':
        shift = 20;
        break;
      case 'G':
      case 'g':
        shift = 30;
        break;
      case 'T':
      case 't':
        shift = 40;
        break;
      default:
        break;
    }
  }
  if (shift != 0) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (number > (kMost - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  if (number == 0 || number > (kMost >> shift)) return std::nullopt;
  return number << shift;
}

std::optional<uint64_t> process_memory_limit() {
  std::optional<uint64_t> least;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      least = std::min<uint64_t>(least.value_or(limit.rlim_cur), limit.rlim_cur);
  }
  return least;
}

uint64_t fixed_overhead(size_t threads) {
  // Measured under ulimit -v: a run out of core under the smallest budget
  // needs about 20 MiB of address space (the program, the C and C++
  // libraries, the heap's first reserve); 32 MiB leaves room for the heap's
  // slack. Each thread takes its stack besides, 8 MiB unless ulimit -s says
  // otherwise.
  constexpr uint64_t kBase = uint64_t{32} << 20;
  uint64_t stack = uint64_t{8} << 20;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) stack = limit.rlim_cur;
  // The threads that share the work, and the one that draws the progress line.
  return kBase + static_cast<uint64_t>(threads) * stack;
}

uint64_t default_memory_budget(size_t threads) {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
  uint64_t memory =
      pages > 0 && page_size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) : uint64_t{1} << 30;
  if (const std::optional<uint64_t> limit = control_group_limit()) memory = std::min(memory, *limit);
  // A limit of the process counts all that it maps, the program and its
  // threads' stacks too, where the budget counts only the data of a run:
  // the budget is half of what the limit leaves beyond them.
  if (const std::optional<uint64_t> limit = process_memory_limit())
    memory = std::min(memory, *limit - std::min(*limit, fixed_overhead(threads)));
  return std::max(memory / 2, kSmallestBudget);
}

std::string size_text(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  while (unit + 1 < std::size(kUnits) && bytes != 0 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + kUnits[unit];
}

}  // namespace natjoin

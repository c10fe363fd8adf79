// The first stage: a path -> the whole input text (read_whole_file).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "bulk_allocator.h"

namespace natjoin {

// Returns the whole content of the file at `path`, or of standard input when
// `path` is "-"; nothing when it holds more than `most` bytes, of which it
// reads and holds no more than one beyond (a file that grew since it was
// measured, or one whose size the system does not tell). Throws Error naming
// the file and the reason when it cannot be opened or read, or is a
// directory.
std::optional<BulkVector<char>> read_whole_file(const std::string& path,
                                                uint64_t most = std::numeric_limits<uint64_t>::max());

}  // namespace natjoin

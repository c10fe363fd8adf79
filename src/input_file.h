// The first stage: a path -> the whole input text (read_whole_file).
#pragma once

#include <string>

#include "bulk_allocator.h"

namespace natjoin {

// Returns the whole content of the file at `path`, or of standard input when
// `path` is "-". Throws Error naming the file and the reason when it cannot
// be opened or read, or is a directory.
BulkVector<char> read_whole_file(const std::string& path);

}  // namespace natjoin

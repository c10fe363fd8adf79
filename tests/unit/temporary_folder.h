// The folder where the tests of the out-of-core units make their temporary
// files: $TMPDIR, or /tmp, as natjoin picks it.
#pragma once

#include <cstdlib>
#include <string>

namespace natjoin {

inline std::string temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace natjoin

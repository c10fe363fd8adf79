// The folder where the tests of the out-of-core units make their temporary
// files: $TMPDIR, or /tmp, as natjoin picks it; and the path of a test's
// own file there.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace natjoin {

inline std::string temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// A path named `name` and this process's number, so that tests run side by
// side (ctest -j, two builds' tests at once) never write the same file.
inline std::string test_file_path(const std::string& name) {
  return temporary_folder() + "/" + name + "." + std::to_string(getpid());
}

}  // namespace natjoin

// Fuzz target: the whole run in memory, from input bytes to output bytes or
// an error. It must never crash, leak, or take long on a small input.
#include <cstddef>
#include <cstdint>

#include "join_bound.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (natjoin::join_size_bound(input) > 1e6) return 0;  // a huge result is no fault
  try {
    natjoin::engine_output(input, "fuzz");
  } catch (const natjoin::Error&) {
  }
  return 0;
}

// Fuzz target: the fast engine against the straightforward join on the same
// input. Both must give the same output bytes, or the same error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "join_bound.h"
#include "reference.h"

namespace {

std::string outcome(std::string (*compute)(std::string_view, const std::string&), std::string_view input) {
  try {
    return compute(input, "fuzz");
  } catch (const natjoin::Error& e) {
    return std::string("error: ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The straightforward join is quadratic: keep to small joins.
  if (natjoin::join_size_bound(input) > 3000) return 0;
  std::string fast = outcome(natjoin::engine_output, input);
  std::string reference = outcome(natjoin::reference_output, input);
  if (fast != reference) {
    std::cerr << "engine and reference differ\n--- engine:\n" << fast << "--- reference:\n" << reference;
    std::abort();
  }
  return 0;
}

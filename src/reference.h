// The two ways to compute the output text of an input text, side by side, for
// the tests and the fuzzers: the straightforward join of the data model (the
// reference) and the fast stages that run() uses. Both give the same bytes,
// or throw the same Error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace natjoin {

// The output text for an input text (named `source_name` in error messages),
// computed with the data model and RelaciosAlgebra. Throws Error.
std::string reference_output(std::string_view input, const std::string& source_name);

// The same, computed by the stages that run() uses: parse, evaluate, write.
// Warnings are dropped. Throws Error.
std::string engine_output(std::string_view input, const std::string& source_name);

// The same, computed as a run too large for memory computes it: within
// `budget` bytes, the input read in windows of about `window` bytes, through
// temporary files in $TMPDIR (or /tmp). Throws Error.
std::string out_of_core_output(std::string_view input, const std::string& source_name, uint64_t budget, size_t window);

}  // namespace natjoin

// The two ways to compute the output text of an input text, side by side, for
// the tests and the fuzzers: the straightforward join of the data model (the
// reference) and the fast stages that run() uses. Both give the same bytes,
// or throw the same Error.
#pragma once

#include <string>
#include <string_view>

namespace natjoin {

// The output text for an input text (named `source_name` in error messages),
// computed with the data model and RelaciosAlgebra. Throws Error.
std::string reference_output(std::string_view input, const std::string& source_name);

// The same, computed by the stages that run() uses: parse, evaluate, write.
// Warnings are dropped. Throws Error.
std::string engine_output(std::string_view input, const std::string& source_name);

}  // namespace natjoin

// The write stage: the parsed input and the result table -> the output text:
// the join line, the tables in their normalised form, and the result table.
#pragma once

#include <functional>
#include <string_view>

#include "evaluate.h"
#include "parse.h"

namespace natjoin {

// Writes the output text to `sink`, in pieces of at most 1 MiB (or one larger
// value of the input alone). The output buffer is the only one: a sink
// writes the pieces as they come.
void write_output(const ParsedInput& input, const ResultTable& result,
                  const std::function<void(std::string_view)>& sink);

}  // namespace natjoin

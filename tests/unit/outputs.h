// The whole-output functions the tests run inputs through, one per join; the
// two parts of an output text: the echo of the input, and the result; and the
// text of a file, such as an end-to-end case.
// The one test header that names where the output functions live.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "reference.h"

namespace natjoin {

using OutputFunction = std::string (*)(std::string_view input, const std::string& source_name);

// The fast engine and the straightforward join, by name for failure messages.
inline constexpr struct {
  const char* name;
  OutputFunction output;
} kOutputFunctions[] = {{"engine", engine_output}, {"reference", reference_output}};

// Where the result table starts: after the last empty line that a line
// "result(" follows. No result row can be such a line: only a row of one
// empty value (or of none) prints as an empty line, that text would be its
// equivalent (both are worth 0), and only the first of equivalent rows is kept.
inline size_t result_start(const std::string& output) { return output.rfind("\n\nresult(") + 2; }

// The result table: its schema line and rows.
inline std::string result_section(const std::string& output) { return output.substr(result_start(output)); }

// The echo: the join line, an empty line, the tables, and the empty line
// after them.
inline std::string echo_section(const std::string& output) { return output.substr(0, result_start(output)); }

// The whole content of the file at `path`.
inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace natjoin

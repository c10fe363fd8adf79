// The first stage of a run too large for memory: the input, read window by
// window, parsed as parse_input parses a whole text -> its echo (the join
// line and the tables, as the output begins) and the rows of the tables that
// the join names, each set aside in a temporary file (spill_input).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input_pieces.h"
#include "osztalyok.h"
#include "out_of_core/spilled_relation.h"
#include "progress.h"
#include "warnings.h"

namespace natjoin {

// The input, set aside: owns the attributes that the relations list.
struct SpilledInput {
  AttributeStore attributes;
  std::deque<SpilledRelation> tables;   // the first table of each name that the join line names
  std::vector<SpilledRelation*> named;  // per join name that a table bears, in join order
  std::string last_table;               // the name of the input's last table
  // Where the joins' slips go, located in the input of that name.
  std::string source_name;
  Warnings* warnings = nullptr;
};

// Reads the input from `pieces` (named `source_name` in messages), setting
// it aside in files of the temporary `folder`; the echo (the join line, an
// empty line, the tables and an empty line) goes to `echo_sink`. Slips go to
// `warnings`, as the stages in memory find them; the joins warn about rows
// dropped as equivalent to rows of other text, showing the row lines that
// each table keeps (InputLines). The tables' samples share what the
// memory `budget` gives them. Throws Error, located, for malformed input,
// and Error naming the folder when a temporary file fails.
SpilledInput spill_input(InputPieces& pieces, const std::string& source_name, uint64_t budget,
                         const std::string& folder, const std::function<void(std::string_view)>& echo_sink,
                         Warnings& warnings, Progress& progress);

}  // namespace natjoin

// Part of the parse stage: the join line and the schema lines as they are
// read -> warnings about slips, text that natjoin reads without complaint but
// most likely not as the writer meant it. Each slip found becomes a warning
// located at its line; the output does not change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "line_reader.h"
#include "osztalyok.h"
#include "warnings.h"

namespace natjoin {

// Called by the reader of an input as it goes: join_line() once, then
// schema_line() for each table, then tables_done(). Holds views into the
// input text, and references to `reader` and `warnings`, which outlive it.
class SlipCheck {
 public:
  SlipCheck(const LineReader& reader, Warnings& warnings) : reader_(reader), warnings_(warnings) {}

  // Right after the join line was read into `expression`: a join line that
  // does not end with ')', whose last character is then dropped.
  void join_line(const Join_kifejezes& expression);

  // Right after the schema line `line` was read into `schema`: a type that is
  // neither int nor char(N); an empty column item that leaves out the
  // declarations after it; a column declared twice; a second table under a
  // name that the join line uses.
  void schema_line(std::string_view line, const Sema& schema);

  // After the last table: each join name that no table bears.
  void tables_done();

 private:
  void warn(Slip kind, const Place& place, const std::string& message, std::string_view fragment);

  const LineReader& reader_;
  Warnings& warnings_;
  Place join_place_;
  std::vector<std::string> join_names_;
  std::unordered_set<std::string> joined_;
  std::unordered_map<std::string, uint64_t> first_table_line_;  // by table name
};

}  // namespace natjoin

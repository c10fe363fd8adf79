// The row lines of a joined input table that its relation's values do not
// give back (InputLines), kept so that a join out of core can show the line
// of a row in a warning after the input is gone. Most lines are their
// values with a comma between each two, and are not kept; a line with
// blanks around a value, or more or fewer values than columns, is kept
// whole, with its row's number, in a temporary file that the joined tables
// share. A few marks (a row and where the lines from it start) find a row
// by a read forward from the mark before it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "out_of_core/spill_file.h"
#include "relation.h"

namespace natjoin {

class InputLines {
 public:
  // Keeps those of rows `first_row`.. that are not their values: the
  // lines of `rows_text`, whose rows are those of `relation` (of a table
  // that declares `declared` columns), numbered on from those of the last
  // call; appended to `file` in one write.
  void add(const std::shared_ptr<SpillFile>& file, uint64_t first_row, std::string_view rows_text,
           const Relation& relation, size_t declared);
  // The line of row `row`, without its line end, when it was kept; else
  // the row's line is its values with a comma between each two.
  std::optional<std::string> line(uint64_t row) const;

 private:
  // At most this many marks: when they are more, every other one goes, and
  // a mark is set at every other call from then on.
  static constexpr size_t kMostMarks = 64;
  struct Mark {
    uint64_t row, offset;
  };
  std::shared_ptr<SpillFile> file_;
  std::vector<Mark> marks_;
  uint64_t calls_ = 0, every_ = 1, end_ = 0;
};

}  // namespace natjoin

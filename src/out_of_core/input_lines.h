// The row lines of a joined input table, kept as read (InputLines), so that
// a join out of core can show the line of a row in a warning after the input
// is gone: the joined tables append their rows' text to one temporary file,
// and each keeps a few marks (a row and where its line starts), which find
// any row by a read forward from the mark before it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "out_of_core/spill_file.h"

namespace natjoin {

class InputLines {
 public:
  // Appends to `file` the rows from `first_row` on, `text` (whole lines,
  // line ends included), the rows after those of the last call.
  void add(const std::shared_ptr<SpillFile>& file, uint64_t first_row, std::string_view text);
  // The text of row `row`, one that was added, without its line end.
  std::string line(uint64_t row) const;

 private:
  // At most this many marks: when they are more, every other one goes, and
  // a mark is set at every other call from then on.
  static constexpr size_t kMostMarks = 64;
  struct Mark {
    uint64_t row, offset;
  };
  std::shared_ptr<SpillFile> file_;
  std::vector<Mark> marks_;
  uint64_t calls_ = 0, every_ = 1;
};

}  // namespace natjoin

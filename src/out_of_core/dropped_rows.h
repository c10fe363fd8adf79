// The result rows that a join out of core drops as equivalent to an earlier
// row of other text (`7` and `07`), reported as the join in memory reports
// them (evaluate.cpp): each at the line of the dropped row's value where it
// first differs from the kept row's, the first few in the input shown, the
// rest counted. Whatever the number dropped, it holds a few values: a
// dropped row's line is read back at the end (input_lines.h), from the
// record's tag, the row's number in its input table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "join.h"
#include "out_of_core/run_file.h"
#include "out_of_core/spilled_relation.h"
#include "warnings.h"

namespace natjoin {

class DroppedRows {
 public:
  // For a join of `left` and `right` (the same for a relation joined with
  // itself), which outlive it.
  DroppedRows(const SpilledRelation& left, const SpilledRelation& right);

  // `times` result rows dropped, which first differ from the kept one in
  // result column `column`: the kept row's value there `kept`, of row
  // `kept_tag` of that column's relation, and the dropped row's, whose
  // values in that relation visit_values(visit) hands to visit(value) (its
  // line, unless the line was kept).
  using ValuesOfRow = std::function<void(const std::function<void(std::string_view)>&)>;
  void add(size_t column, std::string_view kept, uint64_t kept_tag, std::string_view dropped, uint64_t dropped_tag,
           const ValuesOfRow& visit_values, uint64_t times = 1);
  // A result row dropped as equivalent to a kept one, both records of two
  // tags (run_file.h), the dropped one of its weight; nothing when their
  // text is the same.
  void add_records(const Record& kept, const Record& dropped);
  // Rows of `relation` (of the join's `side`, 0 left or 1 right) that a
  // block left out as repeats of earlier ones, each a pair of the row kept
  // and the row left out, numbered in `relation`, whose tags are `tags`,
  // before the block joins `other` without them (the right side's after
  // the left's, against the left rows kept). A row left out drops a result
  // row for each row of `other` that it would pair with: one of other text
  // than its kept row's is counted here; one of the same text adds to the
  // weight of the kept row's result rows (weight), which are dropped or
  // kept as they are.
  void add_left_out(const Relation& relation, const std::vector<uint64_t>& tags, size_t side,
                    const std::vector<std::pair<uint32_t, uint32_t>>& left_out, const Relation& other,
                    const std::vector<uint64_t>& other_tags);
  // The rows of the same text that the result row of the rows of these
  // tags stands for, while the block that left them out is joined.
  uint64_t weight(uint64_t left_tag, uint64_t right_tag) const;
  // Whether any result row stands for more than one (weight), now.
  bool weighs() const { return !repeats_[0].empty() || !repeats_[1].empty(); }
  // The block that left rows out is joined: its weights go.
  void forget_weights();

  // Warns about the first few, counts the rest, and forgets them all.
  void report(const std::string& source_name, Warnings& warnings);

  const std::vector<ColumnSource>& sources() const { return sources_; }

 private:
  // Row `row` of `relation` (side `side`), left out as a repeat of row
  // `kept`, drops `times` result rows: counted as of other text at the
  // first column where the two differ, or, where none does, noted as one
  // more repeat of the kept row (repeats_).
  void add_repeat(const Relation& relation, const std::vector<uint64_t>& tags, size_t side, uint32_t kept, uint32_t row,
                  uint64_t times);

  struct Held {
    uint64_t line;
    size_t place;  // of the value in its line
    size_t column;
    std::string kept, dropped;
    uint64_t kept_line, row;
    std::string values;  // the dropped row's, with a comma between each two
  };
  const SpilledRelation* sides_[2];
  std::vector<const Attributum*> columns_;
  std::vector<ColumnSource> sources_;
  std::vector<size_t> result_column_[2];  // per side, per column of its relation
  std::vector<Held> first_;               // in the order of the input, at most Warnings::kShownPerKind
  // Per side: the tags of rows kept with repeats of their text left out,
  // and how many, in tag order.
  std::vector<std::pair<uint64_t, uint64_t>> repeats_[2];
  uint64_t count_ = 0;
};

}  // namespace natjoin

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

// The first row of a key of a block in the blocks of its partition before
// it, where the block keeps row `kept` of that key: its tag and values,
// against which the block's rows set aside are compared.
struct EarlierFirst {
  uint32_t kept;
  uint64_t tag;
  std::vector<std::string> values;
};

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
  // A result row dropped as equivalent to a kept one: their values in the
  // result's columns and the tags of the rows they join; `times` rows.
  void add_rows(const std::vector<std::string_view>& kept, const uint64_t kept_tags[2],
                const std::vector<std::string_view>& dropped, const uint64_t dropped_tags[2], uint64_t times);
  // `pairs` more pairs of rows that the join makes, all of them, those of
  // the rows that blocks set aside included.
  void add_pairs(uint64_t pairs) { pairs_ += pairs; }
  // Rows of `relation` (of the join's `side`, 0 left or 1 right) that a
  // block left out as repeats of earlier ones, each a pair of the row kept
  // and the row left out, numbered in `relation`, whose tags are `tags`,
  // before the block joins `other` without them (the right side's after
  // the left's, against the left rows kept). A row left out drops a result
  // row for each row of `other` that it would pair with: one of other text
  // than its kept row's is counted here; one of the same text adds to the
  // weight of the kept row's result rows (weight), which are dropped or
  // kept as they are. Where an earlier block of the partition holds the
  // first row of the key (`earlier`, by kept row, of the kept row's text),
  // a row left out is compared with that one, which its warning names.
  void add_left_out(const Relation& relation, const std::vector<uint64_t>& tags, size_t side,
                    const std::vector<std::pair<uint32_t, uint32_t>>& left_out, const Relation& other,
                    const std::vector<uint64_t>& other_tags, const std::vector<EarlierFirst>& earlier);
  // The rows of the same text that the result row of the rows of these
  // tags stands for, while the block that left them out is joined.
  uint64_t weight(uint64_t left_tag, uint64_t right_tag) const;
  // Whether any result row stands for more than one (weight), now.
  bool weighs() const { return !repeats_[0].empty() || !repeats_[1].empty(); }
  // The block that left rows out is joined: its weights go.
  void forget_weights();

  // Warns about the first few, counts the rest, and forgets them all. A
  // join in memory of more pairs than pairs_before_retry joins again
  // without the rows equivalent to earlier ones of their table, and names
  // for each of those of other text the first column of its table where it
  // differs from the first row of its key; else the first column of the
  // result where the dropped and kept result rows differ: the rows held
  // are named both ways, and the way of the run in memory shown.
  void report(const std::string& source_name, Warnings& warnings);

  const std::vector<ColumnSource>& sources() const { return sources_; }

 private:
  // Row `row` of `relation` (side `side`), left out as a repeat of row
  // `kept`, drops `times` result rows: counted as of other text at the
  // first column where the two differ, or, where none does, noted as one
  // more repeat of the kept row (repeats_).
  void add_repeat(const Relation& relation, const std::vector<uint64_t>& tags, size_t side, uint32_t kept, uint32_t row,
                  uint64_t times, const EarlierFirst* earlier);
  // Whether a row of these tags and the named column's relation is one
  // that a slip of its table made, not warned about again.
  bool absorbed(size_t column, uint64_t kept_tag, uint64_t dropped_tag) const;
  // Holds the row dropped, named by `column`, among the first few of
  // `way` (0: as a join of all pairs names it; 1: as a join again without
  // the rows equivalent to earlier ones).
  void hold(size_t way, size_t column, std::string_view kept, uint64_t kept_tag, std::string_view dropped,
            uint64_t dropped_tag, const ValuesOfRow& visit_values);
  // Whether the join in memory joins again without the rows equivalent to
  // earlier ones of their table.
  bool joined_again() const;
  // Row `row` (a tag) of side `side`, set aside as of the very text of row
  // `kept`, weighs on its result rows: a join of all pairs names it at its
  // own line where it names `kept`. Only the first rows in the input are
  // noted (kSameTextHeld per side).
  void note_same_text(size_t side, uint64_t row, uint64_t kept);
  // Holds those rows, named as their kept rows held, for a join of all pairs.
  void name_same_text();

  struct Held {
    uint64_t line;
    size_t place;  // of the value in its line
    size_t column;
    std::string kept, dropped;
    uint64_t kept_line, row;
    std::string values;  // the dropped row's, with a comma between each two
  };
  // Puts `held` among `first` when it is one of the first few in the input
  // and names no value already named there; where, or nullptr.
  static Held* place(std::vector<Held>& first, const Held& held);
  // Rows set aside of the very text of their kept row: enough to name the
  // first few in the input, though many kept rows are never dropped.
  static constexpr size_t kSameTextHeld = 256;
  std::vector<std::pair<uint64_t, uint64_t>> same_text_[2];  // (row, kept) by row, per side
  const SpilledRelation* sides_[2];
  std::vector<const Attributum*> columns_;
  std::vector<ColumnSource> sources_;
  std::vector<size_t> result_column_[2];  // per side, per column of its relation
  // Per way of naming (hold), in the order of the input, at most
  // Warnings::kShownPerKind.
  std::vector<Held> first_[2];
  std::vector<size_t> shared_;    // the result's columns that both relations hold
  bool one_side_shared_ = false;  // a relation of shared columns only
  uint64_t pairs_ = 0;
  // Per side: the tags of rows kept with repeats of their text left out,
  // and how many, in tag order.
  std::vector<std::pair<uint64_t, uint64_t>> repeats_[2];
  uint64_t count_ = 0;
};

}  // namespace natjoin

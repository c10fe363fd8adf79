// Warnings: slips that natjoin reads in some way, though most likely not the
// one meant (a join name without a table, a type it does not know, a row
// with more values than columns, text left unquoted, a table read as rows,
// rows merged as equivalent although their text differs). They neither stop
// the run nor change the output; run() passes one Warnings down to whatever
// finds them, and it shows a few of each kind, in line order, and counts the
// rest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace natjoin {

// The kinds of slip, each shown at most Warnings::kShownPerKind times.
enum class Slip {
  not_a_join_line,   // a first line that does not start with "join("
  join_line_end,     // a join line whose last character is not ')'
  missing_table,     // a join name that no table bears
  repeated_table,    // a second table with a name of the join line
  unknown_type,      // a type that is neither int nor char(N)
  columns_left_out,  // an empty column item, followed by declarations
  repeated_column,   // a column name declared twice in one table
  table_as_rows,     // a schema line, or a line of blanks, read as a row
  row_width,         // a row with more or fewer values than columns
  unquoted_text,     // a column with text that orders as the number 0
  cut_number,        // a column with values such as dates that order as the number they start with
  split_quote,       // a quoted value cut in two at a comma
  open_quote,        // a quoted value without its closing quote, or with more after it
  near_miss_column,  // joined tables that share no column, two of whose names are alike
  other_spelling,    // a row without a partner, whose key is another spelling of a partner's
  merged_rows,       // result rows dropped as equivalent though their text differs (the last kind)
};
constexpr size_t kSlipKinds = static_cast<size_t>(Slip::merged_rows) + 1;

class Warnings {
 public:
  static constexpr size_t kShownPerKind = 3;

  // Discards every warning.
  Warnings() = default;
  // Hands the text of each warning to `sink`, in whole lines.
  explicit Warnings(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

  // Holds "natjoin: warning: MESSAGE" and then `context` (lines that end
  // with a line end, such as the input line at fault), found at input line
  // `line` (0 for none: shown first), for finish() to show, unless
  // kShownPerKind warnings of this kind on earlier lines are held; counts it
  // in any case.
  void warn(Slip kind, uint64_t line, const std::string& message, const std::string& context = {});

  // Counts `count` warnings of `kind` that are not shown.
  void count_unshown(Slip kind, size_t count) { counts_[static_cast<size_t>(kind)] += count; }

  // True when a warning of `kind` at `line` would be shown: when not, a
  // caller may count it (count_unshown) rather than build its text.
  bool would_show(Slip kind, uint64_t line) const;

  // Shows the warnings held, in line order (in the order they came, on one
  // line), then one line for each kind with warnings left unshown, saying
  // how many. Forgets them all.
  void finish();

  // The number of warnings given since the last finish() or forget(),
  // shown or not.
  size_t count() const {
    size_t all = 0;
    for (size_t kind : counts_) all += kind;
    return all;
  }

  // Forgets every warning held or counted, without showing any: for a run
  // that starts over.
  void forget() {
    counts_ = {};
    for (auto& held : held_) held.clear();
  }

 private:
  struct Held {
    uint64_t line;
    size_t arrival;
    std::string text;
  };
  std::function<void(std::string_view)> sink_;
  std::array<size_t, kSlipKinds> counts_{};
  std::array<std::vector<Held>, kSlipKinds> held_{};  // per kind: the earliest lines, at most kShownPerKind
  size_t arrivals_ = 0;
};

}  // namespace natjoin

// Warnings: slips that natjoin reads in some way, though most likely not the
// one meant (a join name without a table, a type it does not know, a column
// list cut short, an extra operand). They neither stop the run nor change
// the output; run() passes one Warnings down to whatever finds them, and it
// shows a few of each kind and counts the rest.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace natjoin {

// The kinds of slip, each shown at most Warnings::kShownPerKind times.
enum class Slip {
  missing_table,     // a join name that no table bears
  join_line_end,     // a join line whose last character is not ')'
  repeated_table,    // a second table with a name of the join line
  unknown_type,      // a type that is neither int nor char(N)
  columns_left_out,  // an empty column item, followed by declarations
  repeated_column,   // a column name declared twice in one table
  extra_operand,     // a command-line operand after OUTPUT (the last kind)
};
constexpr size_t kSlipKinds = static_cast<size_t>(Slip::extra_operand) + 1;

class Warnings {
 public:
  static constexpr size_t kShownPerKind = 3;

  // Discards every warning.
  Warnings() = default;
  // Hands the text of each warning to `sink`, in whole lines.
  explicit Warnings(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

  // Shows "natjoin: warning: MESSAGE" and then `context` (lines that end
  // with a line end, such as the input line at fault), unless kShownPerKind
  // warnings of this kind have been shown; counts it in any case.
  void warn(Slip kind, const std::string& message, const std::string& context = {});

  // True when the next warning of `kind` would be shown: when not, a caller
  // may pass warn() any text rather than build one.
  bool would_show(Slip kind) const { return sink_ && counts_[static_cast<size_t>(kind)] < kShownPerKind; }

  // Shows one line for each kind with warnings left unshown, saying how many.
  void finish();

 private:
  std::function<void(std::string_view)> sink_;
  std::array<size_t, kSlipKinds> counts_{};
};

}  // namespace natjoin

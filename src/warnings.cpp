// Showing warnings, a few of each kind.
#include "warnings.h"

namespace natjoin {

namespace {

// What the line that counts unshown warnings calls them.
const char* plural_name(Slip kind) {
  switch (kind) {
    case Slip::missing_table:
      return "join names without a table";
    case Slip::join_line_end:
      return "join lines without a closing ')'";
    case Slip::repeated_table:
      return "tables that repeat the name of a joined table";
    case Slip::unknown_type:
      return "types that are neither int nor char(N)";
    case Slip::columns_left_out:
      return "column lists cut short by an empty item";
    case Slip::repeated_column:
      return "columns declared twice";
    case Slip::extra_operand:
      return "extra operands";
  }
  return "warnings";
}

}  // namespace

void Warnings::warn(Slip kind, const std::string& message, const std::string& context) {
  if (++counts_[static_cast<size_t>(kind)] > kShownPerKind || !sink_) return;
  sink_("natjoin: warning: " + message + "\n" + context);
}

void Warnings::finish() {
  for (size_t kind = 0; kind < counts_.size(); ++kind) {
    if (counts_[kind] <= kShownPerKind || !sink_) continue;
    sink_(std::string("natjoin: warning: ") + plural_name(static_cast<Slip>(kind)) + ": " +
          std::to_string(counts_[kind] - kShownPerKind) + " more not shown\n");
  }
  counts_ = {};
}

}  // namespace natjoin

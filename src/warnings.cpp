// Showing warnings, a few of each kind.
#include "warnings.h"

#include <iterator>

namespace natjoin {

namespace {

// What the line that counts unshown warnings calls them, in the order of
// the kinds.
constexpr const char* kPluralNames[] = {
    "join names without a table",
    "join lines without a closing ')'",
    "tables that repeat the name of a joined table",
    "types that are neither int nor char(N)",
    "column lists cut short by an empty item",
    "columns declared twice",
    "extra operands",
};
static_assert(std::size(kPluralNames) == kSlipKinds);

}  // namespace

void Warnings::warn(Slip kind, const std::string& message, const std::string& context) {
  if (++counts_[static_cast<size_t>(kind)] > kShownPerKind || !sink_) return;
  sink_("natjoin: warning: " + message + "\n" + context);
}

void Warnings::finish() {
  for (size_t kind = 0; kind < counts_.size(); ++kind) {
    if (counts_[kind] <= kShownPerKind || !sink_) continue;
    sink_(std::string("natjoin: warning: ") + kPluralNames[kind] + ": " +
          std::to_string(counts_[kind] - kShownPerKind) + " more not shown\n");
  }
  counts_ = {};
}

}  // namespace natjoin

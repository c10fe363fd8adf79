// Showing warnings, a few of each kind, in line order.
#include "warnings.h"

#include <algorithm>
#include <iterator>

namespace natjoin {

namespace {

// What the line that counts unshown warnings calls them, in the order of
// the kinds.
constexpr const char* kPluralNames[] = {
    "first lines that are not a join line",
    "join lines without a closing ')'",
    "join names without a table",
    "tables that repeat the name of a joined table",
    "types that are neither int nor char(N)",
    "column lists cut short by an empty item",
    "columns declared twice",
    "lines read as rows though they end a table",
    "rows with more or fewer values than columns",
    "columns with unquoted text",
    "columns with values that order as the number they start with",
    "quoted values cut at a comma",
    "quoted values not closed where they end",
    "joins without a shared column whose column names are alike",
    "rows without a partner whose key is another spelling of a partner's",
    "result rows dropped as equivalent to rows of other text",
};
static_assert(std::size(kPluralNames) == kSlipKinds);

}  // namespace

bool Warnings::would_show(Slip kind, uint64_t line) const {
  const std::vector<Held>& held = held_[static_cast<size_t>(kind)];
  return sink_ && (held.size() < kShownPerKind || line < held.back().line);
}

void Warnings::warn(Slip kind, uint64_t line, const std::string& message, const std::string& context) {
  ++counts_[static_cast<size_t>(kind)];
  if (!would_show(kind, line)) return;
  // Held in line order: the last one gives way to an earlier line.
  std::vector<Held>& held = held_[static_cast<size_t>(kind)];
  if (held.size() == kShownPerKind) held.pop_back();
  auto place = std::upper_bound(held.begin(), held.end(), line, [](uint64_t l, const Held& h) { return l < h.line; });
  held.insert(place, Held{line, arrivals_++, "natjoin: warning: " + message + "\n" + context});
}

void Warnings::finish() {
  std::vector<Held*> shown;
  for (auto& held : held_)
    for (Held& warning : held) shown.push_back(&warning);
  std::sort(shown.begin(), shown.end(), [](const Held* a, const Held* b) {
    return a->line != b->line ? a->line < b->line : a->arrival < b->arrival;
  });
  if (sink_) {
    for (const Held* warning : shown) sink_(warning->text);
    for (size_t kind = 0; kind < counts_.size(); ++kind) {
      // Fewer than kShownPerKind may stand for more, such as one value that
      // makes many result rows.
      const size_t unshown = counts_[kind] - held_[kind].size();
      if (unshown == 0) continue;
      sink_(std::string("natjoin: warning: ") + kPluralNames[kind] + ": " + std::to_string(unshown) +
            " more not shown\n");
    }
  }
  counts_ = {};
  held_ = {};
}

}  // namespace natjoin

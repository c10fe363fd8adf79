// The first rows of a block's keys in the blocks of its partition before
// it, and the rows kept in their place.
#include "out_of_core/earlier_blocks.h"

#include <algorithm>
#include <unordered_map>

#include "join.h"

namespace natjoin {

namespace {

// Whether row `a` of `x` and row `b` of `y` (of the same columns) hold the
// very same text.
bool same_text(const Relation& x, uint32_t a, const Relation& y, uint32_t b) {
  for (size_t c = 0; c < x.width(); ++c)
    if (x.cell(a, c) != y.cell(b, c)) return false;
  return true;
}

}  // namespace

std::vector<EarlierBlocks::Found> EarlierBlocks::find(size_t index, const Relation& rows,
                                                      const std::vector<const Attributum*>& other,
                                                      const std::vector<LeftOut>& left_out) {
  // The keys where a row set aside differs from the block's first row:
  // only there are rows counted as of other text as they are set aside.
  std::unordered_map<uint32_t, std::vector<uint32_t>> repeats;  // by first row, in row order
  for (const auto& [first, row] : left_out) repeats[first].push_back(row);
  std::vector<uint32_t> wanted;
  for (auto& [first, later] : repeats) {
    std::sort(later.begin(), later.end());
    if (std::any_of(later.begin(), later.end(), [&](uint32_t row) { return !same_text(rows, first, rows, row); }))
      wanted.push_back(first);
  }
  std::vector<Found> found;
  for (size_t before = 0; before < index && !wanted.empty(); ++before) {
    const std::shared_ptr<const Block> block = load_(before);
    const Relation& earlier = *block->relation;
    std::vector<uint32_t> met;
    first_equivalents_in(earlier, rows, wanted, other, [&](uint32_t first, uint32_t earlier_row) {
      met.push_back(first);
      // The block keeps its first row of the earlier row's text.
      uint32_t kept = first;
      if (!same_text(rows, first, earlier, earlier_row))
        for (const uint32_t row : repeats[first])
          if (same_text(rows, row, earlier, earlier_row)) {
            kept = row;
            break;
          }
      Found one{first, EarlierFirst{kept, block->tags[earlier_row], {}}};
      for (size_t c = 0; c < earlier.width(); ++c) one.earlier.values.emplace_back(earlier.cell(earlier_row, c));
      found.push_back(std::move(one));
    });
    // A key met here has its first row here, whatever the blocks after.
    std::sort(met.begin(), met.end());
    wanted.erase(std::remove_if(wanted.begin(), wanted.end(),
                                [&](uint32_t first) { return std::binary_search(met.begin(), met.end(), first); }),
                 wanted.end());
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.first < b.first; });
  return found;
}

std::vector<EarlierFirst> EarlierBlocks::keep_rows_of_first_text(size_t index, const Relation& rows,
                                                                 const std::vector<const Attributum*>& other,
                                                                 BulkVector<uint32_t>& kept,
                                                                 std::vector<LeftOut>& left_out) {
  if (index == 0 || left_out.empty()) return {};
  auto known = found_.find(index);
  if (known == found_.end() && last_index_ != index) {
    last_ = find(index, rows, other, left_out);
    last_index_ = index;
    uint64_t bytes = 64;
    for (const Found& one : last_) {
      bytes += sizeof(one);
      for (const std::string& value : one.earlier.values) bytes += sizeof(value) + value.size();
    }
    if (kept_bytes_ + bytes <= most_kept_) {
      kept_bytes_ += bytes;
      known = found_.emplace(index, last_).first;
    }
  }
  const std::vector<Found>& found = known != found_.end() ? known->second : last_;
  if (found.empty()) return {};
  auto stand_in = [&](uint32_t first) -> uint32_t {
    auto at = std::lower_bound(found.begin(), found.end(), first,
                               [](const Found& one, uint32_t row) { return one.first < row; });
    return at != found.end() && at->first == first ? at->earlier.kept : first;
  };
  for (auto& [first, row] : left_out) {
    const uint32_t replaced = stand_in(first);
    if (replaced == first) continue;
    if (row == replaced) row = first;  // the block's first row is set aside in its place
    first = replaced;
  }
  for (uint32_t& row : kept) row = stand_in(row);
  std::sort(kept.begin(), kept.end());
  std::vector<EarlierFirst> earlier;
  for (const Found& one : found) earlier.push_back(one.earlier);
  std::sort(earlier.begin(), earlier.end(),
            [](const EarlierFirst& a, const EarlierFirst& b) { return a.kept < b.kept; });
  return earlier;
}

}  // namespace natjoin

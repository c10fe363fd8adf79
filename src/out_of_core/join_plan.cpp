// The choice of partitions for a join, the cuts of ranges from samples, and
// the partition of a row.
#include "out_of_core/join_plan.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "hashing.h"
#include "values.h"

namespace natjoin {

namespace {

// A sampled row's first value, the bytes of its side that it stands for,
// and its side.
struct Weighted {
  OrderedValue value;
  double weight;
  size_t side;
};

// The samples of the sides that `cut`, in order of their values, each row
// standing for its side's bytes times its record's share of the sample's
// bytes. `texts` keeps the values that they view. False in `complete` when
// a side with bytes has no sample.
std::vector<Weighted> weighted_samples(const PlanSide* sides[2], const bool cut[2], const size_t column[2],
                                       const ReadSample& read_sample, std::vector<std::string>& texts, bool& complete) {
  std::vector<std::vector<SampledValue>> samples(2);
  size_t count = 0;
  for (size_t side = 0; side < 2; ++side) {
    if (!cut[side]) continue;
    samples[side] = read_sample(side, column[side]);
    complete = complete && (!samples[side].empty() || sides[side]->bytes == 0);
    count += samples[side].size();
  }
  texts.reserve(count);  // never again: the weighted values view them
  std::vector<Weighted> weighted;
  weighted.reserve(count);
  for (size_t side = 0; side < 2; ++side) {
    uint64_t sampled_bytes = 0;
    for (const SampledValue& row : samples[side]) sampled_bytes += row.bytes;
    const double scale =
        static_cast<double>(sides[side]->bytes) / static_cast<double>(std::max<uint64_t>(sampled_bytes, 1));
    for (SampledValue& row : samples[side]) {
      texts.push_back(std::move(row.value));
      weighted.push_back(Weighted{OrderedValue(texts.back()), static_cast<double>(row.bytes) * scale, side});
    }
  }
  std::stable_sort(weighted.begin(), weighted.end(),
                   [](const Weighted& a, const Weighted& b) { return compare_ordered(a.value, b.value) < 0; });
  return weighted;
}

// The values that cut `sampled` (in order) into `count` ranges of about
// equal weight; none when `both_cut` and the rows of one value (or of
// equivalent ones) weigh more than `block` on both sides (on the one side
// of a relation joined with itself).
std::optional<std::vector<OrderedValue>> cuts_of(const std::vector<Weighted>& sampled, size_t count, double block,
                                                 bool both_cut, bool itself) {
  std::vector<OrderedValue> cuts;
  double total = 0;
  for (const Weighted& row : sampled) total += row.weight;
  double before = 0, equivalent[2] = {0, 0};  // of the present value, per side
  for (size_t i = 0; i < sampled.size(); ++i) {
    before += sampled[i].weight;
    if (i == 0 || compare_ordered(sampled[i - 1].value, sampled[i].value) != 0) equivalent[0] = equivalent[1] = 0;
    equivalent[sampled[i].side] += sampled[i].weight;
    if (itself) equivalent[1] = equivalent[0];
    if (both_cut && equivalent[0] > block && equivalent[1] > block) return std::nullopt;
    if (cuts.size() + 1 < count && before > total * static_cast<double>(cuts.size() + 1) / static_cast<double>(count))
      cuts.push_back(sampled[i].value);
  }
  return cuts;
}

// A key value's hash by its order rather than its text, so that equivalent
// values (`7` and `07`, compare_values) share a partition, and with them
// every pair of equivalent result rows: each partition then drops its own.
// Quoted values order as bytes, unquoted ones as integers; the two are
// never equivalent.
uint64_t hash_by_order(std::string_view value, uint64_t seed) {
  if (is_quoted(value)) return hash_bytes_seeded(value, seed);
  const IntegerText number = read_integer(value);
  return hash_bytes_seeded(number.digits, seed ^ static_cast<uint64_t>(number.negative));
}

}  // namespace

JoinPlan plan_join(const PlanSide& left, const PlanSide& right, bool itself, const Attributum* first_column,
                   uint64_t partition_bytes, uint64_t block_bytes, const ReadSample& read_sample) {
  JoinPlan plan;
  const PlanSide* sides[2] = {&left, &right};
  // By a table of the right's names: a pair of tables may share tens of
  // thousands of columns.
  std::unordered_map<std::string_view, size_t> right_names;
  for (size_t r = 0; r < right.columns->size(); ++r) right_names.emplace((*right.columns)[r]->name, r);
  for (size_t l = 0; l < left.columns->size(); ++l) {
    const auto found = right_names.find((*left.columns)[l]->name);
    if (found == right_names.end()) continue;
    plan.key_[0].push_back(l);
    plan.key_[1].push_back(found->second);
  }
  for (size_t side = 0; side < 2 && first_column != nullptr; ++side)
    for (size_t c = 0; c < sides[side]->columns->size(); ++c)
      if ((*sides[side]->columns)[c]->name == first_column->name) plan.first_column_[side] = c;

  const bool holds[2] = {plan.first_column_[0] != JoinPlan::kAbsent, plan.first_column_[1] != JoinPlan::kAbsent};
  plan.by_ranges_ = holds[0] && holds[1];
  if (!plan.by_ranges_ && holds[0] && right.bytes <= block_bytes) plan.whole_[1] = plan.by_ranges_ = true;
  if (!plan.by_ranges_ && holds[1] && left.bytes <= block_bytes) plan.whole_[0] = plan.by_ranges_ = true;
  // A relation joined with itself is cut once.
  const bool cut_sides[2] = {!plan.whole_[0], !plan.whole_[1] && !itself};
  uint64_t bytes = 0;
  for (size_t side = 0; side < 2; ++side)
    if (cut_sides[side]) bytes += sides[side]->bytes;
  plan.count_ =
      static_cast<size_t>(std::clamp<uint64_t>((bytes + partition_bytes - 1) / partition_bytes, 1, kMostPartitions));
  if (!plan.by_ranges_) return plan;

  bool complete = true;
  const std::vector<Weighted> sampled =
      weighted_samples(sides, cut_sides, plan.first_column_, read_sample, plan.cut_texts_, complete);
  const bool both_cut = !plan.whole_[0] && !plan.whole_[1];
  std::optional<std::vector<OrderedValue>> cuts;
  if (!both_cut || complete) cuts = cuts_of(sampled, plan.count_, static_cast<double>(block_bytes), both_cut, itself);
  if (!cuts) {
    plan.by_ranges_ = false;
    return plan;
  }
  plan.cuts_ = std::move(*cuts);
  if (std::all_of(plan.cuts_.begin(), plan.cuts_.end(), [](const OrderedValue& cut) { return cut.small; }))
    for (const OrderedValue& cut : plan.cuts_) plan.cut_numbers_.push_back(cut.number);
  return plan;
}

size_t JoinPlan::partition_of(size_t side, const std::vector<std::string_view>& values) const {
  if (by_ranges_) {
    const OrderedValue value(values[first_column_[side]]);
    if (value.small && !cut_numbers_.empty()) return cuts_at_most(value.number);
    size_t low = 0, high = cuts_.size();  // the first cut above the value
    while (low < high) {
      const size_t middle = (low + high) / 2;
      if (compare_ordered(value, cuts_[middle]) < 0) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    return low;
  }
  static const uint64_t seed = mix_bits(kHashSeed + 0x9e3779b97f4a7c15);
  uint64_t h = seed;
  for (const size_t column : key_[side]) h = mix_bits(h + hash_by_order(values[column], seed));
  return static_cast<size_t>((h >> 32) * count_ >> 32);
}

// Without branches, which a search among ranges of about equal shares would
// mispredict half the time: the steps depend on the number of cuts alone,
// and each moves by a multiple of its comparison, which compilers do not
// turn back into a branch as they do a choice between two pointers.
// REQUIRES: cut_numbers_ is not empty.
size_t JoinPlan::cuts_at_most(int64_t number) const {
  const int64_t* first = cut_numbers_.data();
  size_t length = cut_numbers_.size();
  // The answer lies in [first, first + length].
  while (length > 1) {
    const size_t half = length / 2;
    first += half * static_cast<size_t>(first[half] <= number);
    length -= half;
  }
  return static_cast<size_t>(first - cut_numbers_.data()) + static_cast<size_t>(*first <= number);
}

}  // namespace natjoin

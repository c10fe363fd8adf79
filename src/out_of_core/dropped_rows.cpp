// Counting the dropped rows of a join out of core, keeping the first few
// in the input, and warning about them.
#include "out_of_core/dropped_rows.h"

#include <algorithm>
#include <unordered_map>

#include "slips.h"
#include "values.h"

namespace natjoin {

DroppedRows::DroppedRows(const SpilledRelation& left, const SpilledRelation& right)
    : sides_{&left, &right},
      columns_(result_columns(left.columns, right.columns)),
      sources_(result_sources(left.columns, right.columns)) {
  // By a table of names: joins of many thousands of columns take as little
  // time as the rest of their join.
  std::unordered_map<std::string_view, size_t> result_column_by_name;
  for (size_t c = 0; c < columns_.size(); ++c) result_column_by_name.emplace(columns_[c]->name, c);
  for (size_t side = 0; side < 2; ++side)
    for (const Attributum* column : sides_[side]->columns)
      result_column_[side].push_back(result_column_by_name.at(column->name));
  std::vector<size_t> held_by(columns_.size(), 0);
  for (size_t side = 0; side < 2; ++side)
    for (const size_t column : result_column_[side]) ++held_by[column];
  for (size_t column = 0; column < columns_.size(); ++column)
    if (held_by[column] == 2) shared_.push_back(column);
  one_side_shared_ = shared_.size() == left.columns.size() || shared_.size() == right.columns.size();
}

bool DroppedRows::absorbed(size_t column, uint64_t kept_tag, uint64_t dropped_tag) const {
  const SpilledRelation& relation = *sides_[sources_[column].from_left ? 0 : 1];
  return relation.first_row_line != 0 &&
         (kept_tag >= relation.first_absorbed_row || dropped_tag >= relation.first_absorbed_row);
}

void DroppedRows::add(size_t column, std::string_view kept, uint64_t kept_tag, std::string_view dropped,
                      uint64_t dropped_tag, const ValuesOfRow& visit_values, uint64_t times) {
  // Rows that a slip of their table made are not warned about again.
  if (absorbed(column, kept_tag, dropped_tag)) return;
  count_ += times;
  for (size_t way = 0; way < 2; ++way) hold(way, column, kept, kept_tag, dropped, dropped_tag, visit_values);
}

DroppedRows::Held* DroppedRows::place(std::vector<Held>& first, const Held& held) {
  auto earlier = [](const Held& a, const Held& b) { return a.line != b.line ? a.line < b.line : a.place < b.place; };
  // A value is named once, though many of the rows it gives may be dropped.
  for (const Held& one : first)
    if (one.line == held.line && one.place == held.place && one.column == held.column) return nullptr;
  if (first.size() == Warnings::kShownPerKind) {
    if (!earlier(held, first.back())) return nullptr;
    first.pop_back();
  }
  return &*first.insert(std::upper_bound(first.begin(), first.end(), held, earlier), held);
}

void DroppedRows::hold(size_t way, size_t column, std::string_view kept, uint64_t kept_tag, std::string_view dropped,
                       uint64_t dropped_tag, const ValuesOfRow& visit_values) {
  const ColumnSource& source = sources_[column];
  const SpilledRelation& relation = *sides_[source.from_left ? 0 : 1];
  if (relation.first_row_line == 0) return;  // an inner join's row: counted, its line is not known
  if (absorbed(column, kept_tag, dropped_tag)) return;
  Held* placed = place(first_[way], Held{relation.first_row_line + dropped_tag,
                                         relation.declared_at[source.position],
                                         column,
                                         {},
                                         {},
                                         relation.first_row_line + kept_tag,
                                         dropped_tag,
                                         {}});
  if (placed == nullptr) return;
  Held& kept_here = *placed;
  kept_here.kept = kept;
  kept_here.dropped = dropped;
  bool first_value = true;
  visit_values([&](std::string_view value) {
    if (!first_value) kept_here.values += ',';
    first_value = false;
    kept_here.values += value;
  });
}

void DroppedRows::add_records(const Record& kept, const Record& dropped) {
  add_rows(kept.values, kept.tags, dropped.values, dropped.tags, dropped.weight);
}

void DroppedRows::add_rows(const std::vector<std::string_view>& kept, const uint64_t kept_tags[2],
                           const std::vector<std::string_view>& dropped, const uint64_t dropped_tags[2],
                           uint64_t times) {
  auto hold_by = [&](size_t way, size_t column, size_t side) {
    hold(way, column, kept[column], kept_tags[side], dropped[column], dropped_tags[side], [&](const auto& visit) {
      for (const size_t c : result_column_[side]) visit(dropped[c]);
    });
  };
  // The first column of the result that differs.
  size_t column = 0;
  while (column < sources_.size() && kept[column] == dropped[column]) ++column;
  if (column == sources_.size()) return;
  const size_t side = sources_[column].from_left ? 0 : 1;
  if (absorbed(column, kept_tags[side], dropped_tags[side])) return;
  count_ += times;
  hold_by(0, column, side);
  // Joined again without the rows equivalent to earlier ones of their
  // table, a row of the kept row's key (its first row of the key, as the
  // first of all equivalent rows) of other text than that row is left out,
  // and named by the first column of its table that differs: the left
  // row's, or else the right row's.
  const bool same_key = std::all_of(shared_.begin(), shared_.end(), [&](size_t c) { return kept[c] == dropped[c]; });
  for (size_t of = 0; of < 2 && same_key; ++of) {
    if (kept_tags[of] == dropped_tags[of]) continue;
    for (const size_t c : result_column_[of]) {
      if (sources_[c].from_left != (of == 0) || kept[c] == dropped[c]) continue;
      return hold_by(1, c, of);
    }
  }
  hold_by(1, column, side);
}

bool DroppedRows::joined_again() const {
  if (one_side_shared_) return false;  // its pairs are at most the rows of a side
  return pairs_ > pairs_before_retry(static_cast<size_t>(sides_[0]->rows), static_cast<size_t>(sides_[1]->rows));
}

namespace {

// The positions of the columns that `relation` and `other` both hold, by
// name, in each.
std::vector<std::pair<size_t, size_t>> shared_columns(const Relation& relation, const Relation& other) {
  std::unordered_map<std::string_view, size_t> in_other;
  for (size_t o = 0; o < other.width(); ++o) in_other.emplace(other.columns[o]->name, o);
  std::vector<std::pair<size_t, size_t>> shared;
  for (size_t c = 0; c < relation.width(); ++c) {
    auto found = in_other.find(relation.columns[c]->name);
    if (found != in_other.end()) shared.emplace_back(c, found->second);
  }
  return shared;
}

}  // namespace

namespace {

// The text of `row`'s values in the columns that both relations hold (the
// first of each pair of `shared`, or in `of` the other relation, the second).
std::string shared_key(const Relation& of, uint32_t row, const std::vector<std::pair<size_t, size_t>>& shared,
                       bool in_other) {
  std::string text;
  for (const auto& [c, o] : shared) {
    text += of.cell(row, in_other ? o : c);
    text += kValueSeparator;
  }
  return text;
}

// Sorts `repeats` by kept row's tag and adds up the entries of each.
void merge_by_tag(std::vector<std::pair<uint64_t, uint64_t>>& repeats) {
  std::sort(repeats.begin(), repeats.end());
  size_t out = 0;
  for (size_t i = 0; i < repeats.size(); ++i) {
    if (out > 0 && repeats[out - 1].first == repeats[i].first) {
      repeats[out - 1].second += repeats[i].second;
    } else {
      repeats[out++] = repeats[i];
    }
  }
  repeats.resize(out);
}

}  // namespace

void DroppedRows::add_left_out(const Relation& relation, const std::vector<uint64_t>& tags, size_t side,
                               const std::vector<std::pair<uint32_t, uint32_t>>& left_out, const Relation& other,
                               const std::vector<uint64_t>& other_tags, const std::vector<EarlierFirst>& earlier) {
  // The columns that both hold, by which a row finds its partners. A
  // relation of these alone pairs only the first of its rows of a key, and
  // a row of the other only with the first of its partners, as
  // find_matching_pairs pairs them.
  const std::vector<std::pair<size_t, size_t>> shared = shared_columns(relation, other);
  if (shared.size() == relation.width()) return;
  const bool one_partner = shared.size() == other.width();
  std::unordered_map<std::string, uint64_t> partners;
  for (const auto& [kept, row] : left_out) partners.emplace(shared_key(relation, kept, shared, false), 0);
  for (uint32_t row = 0; row < other.row_count; ++row) {
    auto found = partners.find(shared_key(other, row, shared, true));
    // A row of the left, weighed, stands for the repeats of it left out.
    if (found != partners.end()) found->second += side == 0 ? 1 : weight(other_tags[row], 0);
  }
  for (const auto& [kept, row] : left_out) {
    const uint64_t times = partners[shared_key(relation, kept, shared, false)];
    if (times == 0) continue;
    auto first = std::lower_bound(earlier.begin(), earlier.end(), kept,
                                  [](const EarlierFirst& one, uint32_t of) { return one.kept < of; });
    add_repeat(relation, tags, side, kept, row, one_partner ? 1 : times,
               first != earlier.end() && first->kept == kept ? &*first : nullptr);
  }
  merge_by_tag(repeats_[side]);
}

void DroppedRows::add_repeat(const Relation& relation, const std::vector<uint64_t>& tags, size_t side, uint32_t kept,
                             uint32_t row, uint64_t times, const EarlierFirst* earlier) {
  auto kept_value = [&](size_t position) {
    return earlier ? std::string_view(earlier->values[position]) : relation.cell(kept, position);
  };
  const uint64_t kept_tag = earlier ? earlier->tag : tags[kept];
  // The first column that differs in the relation's order, as the join in
  // memory names it when it joins again without such rows (join.cpp's
  // note_left_out_rows), and the first in the result's, as it names it
  // among the rows of a join of all pairs.
  constexpr size_t kNone = SIZE_MAX;
  size_t in_table = kNone, in_result = kNone;
  const std::vector<size_t>& result_column = result_column_[side];
  for (size_t position = 0; position < relation.width(); ++position) {
    if (sources_[result_column[position]].from_left != (side == 0)) continue;
    if (kept_value(position) == relation.cell(row, position)) continue;
    if (in_table == kNone) in_table = position;
    if (in_result == kNone || result_column[position] < result_column[in_result]) in_result = position;
  }
  if (in_table == kNone) {
    repeats_[side].emplace_back(tags[kept], 1);
    note_same_text(side, tags[row], tags[kept]);
    return;
  }
  // Rows that a slip of their table made are not warned about again.
  if (absorbed(result_column[in_table], kept_tag, tags[row])) return;
  count_ += times;
  const ValuesOfRow values = [&](const auto& visit) {
    for (size_t c = 0; c < relation.width(); ++c) visit(relation.cell(row, c));
  };
  hold(0, result_column[in_result], kept_value(in_result), kept_tag, relation.cell(row, in_result), tags[row], values);
  hold(1, result_column[in_table], kept_value(in_table), kept_tag, relation.cell(row, in_table), tags[row], values);
}

uint64_t DroppedRows::weight(uint64_t left_tag, uint64_t right_tag) const {
  uint64_t weight = 1;
  const uint64_t tags[2] = {left_tag, right_tag};
  for (size_t side = 0; side < 2; ++side) {
    const auto& repeats = repeats_[side];
    if (repeats.empty()) continue;
    auto found = std::lower_bound(repeats.begin(), repeats.end(), std::make_pair(tags[side], uint64_t{0}));
    if (found != repeats.end() && found->first == tags[side]) weight *= 1 + found->second;
  }
  return weight;
}

void DroppedRows::forget_weights() {
  repeats_[0].clear();
  repeats_[1].clear();
}

void DroppedRows::note_same_text(size_t side, uint64_t row, uint64_t kept) {
  std::vector<std::pair<uint64_t, uint64_t>>& same = same_text_[side];
  if (same.size() == kSameTextHeld && row > same.back().first) return;
  // A row is set aside again for each block of the other side it meets.
  const auto at = std::lower_bound(same.begin(), same.end(), std::make_pair(row, kept));
  if (at != same.end() && *at == std::make_pair(row, kept)) return;
  same.insert(at, std::make_pair(row, kept));
  if (same.size() > kSameTextHeld) same.pop_back();
}

void DroppedRows::name_same_text() {
  const std::vector<Held> held = first_[0];
  for (const Held& one : held) {
    const size_t side = sources_[one.column].from_left ? 0 : 1;
    const SpilledRelation& relation = *sides_[side];
    for (const auto& [row, kept] : same_text_[side]) {
      if (kept != one.row) continue;
      Held repeat = one;
      repeat.line = relation.first_row_line + row;
      repeat.row = row;
      place(first_[0], repeat);
    }
  }
}

void DroppedRows::report(const std::string& source_name, Warnings& warnings) {
  const bool again = joined_again();
  if (!again) name_same_text();
  std::vector<Held>& first = first_[again ? 1 : 0];
  for (const Held& held : first) {
    if (!warnings.would_show(Slip::merged_rows, held.line)) {
      warnings.count_unshown(Slip::merged_rows, 1);
      continue;
    }
    const ColumnSource& source = sources_[held.column];
    const std::string line = sides_[source.from_left ? 0 : 1]->lines.line(held.row).value_or(held.values);
    // The value as it stands in its line, around which a long line is shown.
    std::string_view dropped(line.data() + line.size(), 0);
    size_t position = 0;
    for_each_value(line, [&](std::string_view value) {
      if (position++ == held.place) dropped = value;
    });
    if (dropped != held.dropped) dropped = held.dropped;
    warn_merged_row(held.kept, held.kept_line, dropped, Place{held.line, line}, *columns_[held.column], source_name,
                    warnings);
  }
  warnings.count_unshown(Slip::merged_rows, count_ - first.size());
  first_[0].clear();
  first_[1].clear();
  same_text_[0].clear();
  same_text_[1].clear();
  count_ = 0;
  pairs_ = 0;
}

}  // namespace natjoin

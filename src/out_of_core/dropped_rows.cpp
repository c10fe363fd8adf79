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
}

void DroppedRows::add(size_t column, std::string_view kept, uint64_t kept_tag, std::string_view dropped,
                      uint64_t dropped_tag, const ValuesOfRow& visit_values, uint64_t times) {
  const ColumnSource& source = sources_[column];
  const SpilledRelation& relation = *sides_[source.from_left ? 0 : 1];
  const bool known = relation.first_row_line != 0;
  // Rows that a slip of their table made are not warned about again.
  if (known && (kept_tag >= relation.first_absorbed_row || dropped_tag >= relation.first_absorbed_row)) return;
  count_ += times;
  if (!known) return;  // an inner join's row: counted, its line is not known
  const Held held{relation.first_row_line + dropped_tag,
                  relation.declared_at[source.position],
                  column,
                  {},
                  {},
                  relation.first_row_line + kept_tag,
                  dropped_tag,
                  {}};
  auto earlier = [](const Held& a, const Held& b) { return a.line != b.line ? a.line < b.line : a.place < b.place; };
  // A value is named once, though many of the rows it gives may be dropped.
  for (const Held& one : first_)
    if (one.line == held.line && one.place == held.place && one.column == held.column) return;
  if (first_.size() == Warnings::kShownPerKind) {
    if (!earlier(held, first_.back())) return;
    first_.pop_back();
  }
  Held& kept_here = *first_.insert(std::upper_bound(first_.begin(), first_.end(), held, earlier), held);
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
  for (size_t column = 0; column < sources_.size(); ++column) {
    if (kept.values[column] == dropped.values[column]) continue;
    const size_t side = sources_[column].from_left ? 0 : 1;
    const std::vector<size_t>& result_column = result_column_[side];
    add(
        column, kept.values[column], kept.tags[side], dropped.values[column], dropped.tags[side],
        [&](const auto& visit) {
          for (const size_t c : result_column) visit(dropped.values[c]);
        },
        dropped.weight);
    return;
  }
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
                               const std::vector<uint64_t>& other_tags) {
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
    if (times != 0) add_repeat(relation, tags, side, kept, row, one_partner ? 1 : times);
  }
  merge_by_tag(repeats_[side]);
}

void DroppedRows::add_repeat(const Relation& relation, const std::vector<uint64_t>& tags, size_t side, uint32_t kept,
                             uint32_t row, uint64_t times) {
  // The first column that differs in the relation's order, as the join in
  // memory names it (join.cpp's note_left_out_rows), not the result's.
  for (size_t position = 0; position < relation.width(); ++position) {
    const size_t column = result_column_[side][position];
    if (sources_[column].from_left != (side == 0)) continue;
    const std::string_view kept_value = relation.cell(kept, position), dropped_value = relation.cell(row, position);
    if (kept_value == dropped_value) continue;
    return add(
        column, kept_value, tags[kept], dropped_value, tags[row],
        [&](const auto& visit) {
          for (size_t c = 0; c < relation.width(); ++c) visit(relation.cell(row, c));
        },
        times);
  }
  repeats_[side].emplace_back(tags[kept], 1);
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

void DroppedRows::report(const std::string& source_name, Warnings& warnings) {
  for (const Held& held : first_) {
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
  warnings.count_unshown(Slip::merged_rows, count_ - first_.size());
  first_.clear();
  count_ = 0;
}

}  // namespace natjoin

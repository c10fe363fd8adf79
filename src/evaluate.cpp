// The nested joins of a join expression.
#include "evaluate.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "join_nesting.h"
#include "order.h"
#include "parallel.h"
#include "slips.h"

namespace natjoin {

namespace {

// The rows of a result table as a relation, for the next join.
Relation relation_of(const ResultTable& result) {
  const MatchingPairs& pairs = result.pairs;
  const BulkVector<uint32_t>& rows = result.rows;
  Relation relation;
  relation.columns = pairs.columns;
  relation.columns_sorted = true;
  // Both sources are pieces of the same text: cells copy as they are.
  relation.resize(pairs.left->text, rows.size());
  if (rows.empty()) return relation;
  const size_t n = pairs.size();
  // The right rows come in no order: their cells are fetched ahead, unless
  // the relations stay in the caches.
  constexpr size_t kAhead = 16, kRowsThatStayInCache = size_t{1} << 14;
  const size_t ahead = pairs.left->row_count + pairs.right->row_count > kRowsThatStayInCache ? kAhead : 0;
  if (in_generation_order(rows, n)) {
    // Pair p is row p: copied straight, without the inverse of `rows`.
    parallel_for(n, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
      for (size_t p = begin; p < end; ++p) {
        if (ahead > 0 && p + ahead < end) pairs.prefetch_cells(static_cast<uint32_t>(p + ahead));
        size_t column = 0;
        pairs.for_each_cell(static_cast<uint32_t>(p),
                            [&](Cell value, const Relation&) { relation.set_cell(p, column++, value); });
      }
    });
    return relation;
  }
  // Rows are copied in generation order, which reads the relations nearly
  // in order, each to its place in row order: row_of_pair is the inverse of
  // `rows`.
  constexpr uint32_t kDropped = std::numeric_limits<uint32_t>::max();
  BulkVector<uint32_t> row_of_pair(n);
  parallel_for(n, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
    std::fill(row_of_pair.data() + begin, row_of_pair.data() + end, kDropped);
  });
  parallel_for(rows.size(), piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
    for (size_t i = begin; i < end; ++i) row_of_pair[rows[i]] = static_cast<uint32_t>(i);
  });
  // The rows' places come in no order either: fetched ahead as well.
  parallel_for(n, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
    for (size_t p = begin; p < end; ++p) {
      if (ahead > 0 && p + ahead < end) {
        pairs.prefetch_cells(static_cast<uint32_t>(p + ahead));
        if (row_of_pair[p + ahead] != kDropped) prefetch<1>(relation.row_cells(row_of_pair[p + ahead]));
      }
      if (row_of_pair[p] == kDropped) continue;
      size_t column = 0;
      pairs.for_each_cell(static_cast<uint32_t>(p),
                          [&](Cell value, const Relation&) { relation.set_cell(row_of_pair[p], column++, value); });
    }
  });
  return relation;
}

// Warns about a result row that a join dropped as equivalent to an earlier
// row of other text, at the input line that its value `dropped` (of
// `column`) comes from.
void warn_dropped_value(std::string_view kept, std::string_view dropped, const Attributum& column,
                        const ParsedInput& input, Warnings& warnings) {
  const Place here = place_of(input.text, static_cast<size_t>(dropped.data() - input.text.data()));
  if (!warnings.would_show(Slip::merged_rows, here.number)) return warnings.count_unshown(Slip::merged_rows, 1);
  const Place there = place_of(input.text, static_cast<size_t>(kept.data() - input.text.data()));
  warn_merged_row(kept, there.number, dropped, here, column, input.source_name, warnings);
}

// Warns about the result rows that a join dropped as equivalent to earlier
// rows of other text: the first that the order stage found, and the first
// of rows the join left out as equivalent to earlier rows of their
// relation; the order stage counted them all.
void report_merged_rows(const MergedRows& merged, const MatchingPairs& pairs, const ParsedInput& input,
                        Warnings& warnings) {
  for (const MergedRows::Merge& merge : merged.first) {
    const ColumnSource& source = pairs.sources[merge.column];
    const Relation& relation = source.from_left ? *pairs.left : *pairs.right;
    auto value = [&](uint32_t pair) {
      return relation.value(relation.cell_at(pairs.row_of(pair, source), source.position));
    };
    warn_dropped_value(value(merge.kept), value(merge.dropped), *pairs.columns[merge.column], input, warnings);
  }
  size_t warned = merged.first.size();
  for (const LeftOutRowValues& row : pairs.left_out) {
    if (merged.left_out && merged.left_out(row.kept, row.dropped)) continue;
    warn_dropped_value(row.kept, row.dropped, *row.column, input, warnings);
    ++warned;
  }
  warnings.count_unshown(Slip::merged_rows, merged.count > warned ? merged.count - warned : 0);
}

// The tables that absorbed the rows of a next one (its schema line read as a
// row): those rows were warned about as such.
std::vector<const InputTable*> absorbing_tables(const ParsedInput& input) {
  std::vector<const InputTable*> absorbing;
  for (const InputTable& table : input.tables)
    if (table.absorbed_from != nullptr) absorbing.push_back(&table);
  return absorbing;
}

// The odd spellings of numbers in the joined input tables, by table.
using OddValuesOf = std::unordered_map<const InputTable*, OddValues>;

// Warns about the rows of either relation without a partner whose key is
// another spelling of a partner's: costs a pass over the key values of a
// relation only when the other holds odd spellings in its key.
// `left_odd` and `right_odd` are those of the relations' input tables, when
// they are input tables that hold some.
void check_spellings(const Relation& left, const Relation& right, const OddValues* left_odd, const OddValues* right_odd,
                     const ParsedInput& input, Warnings& warnings) {
  const Relation* sides[2] = {&left, &right};
  if ((left_odd == nullptr && right_odd == nullptr) || &left == &right) return;
  SpellingCheck check;
  const std::vector<std::array<size_t, 2>> keys = check.add_keys(left.columns, right.columns, left_odd, right_odd);
  if (check.empty()) return;
  for (size_t side = 0; side < 2; ++side) {
    for (size_t key = 0; key < keys.size(); ++key) {
      if (!check.looks_at(side, key)) continue;
      const Relation& relation = *sides[side];
      for (size_t row = 0; row < relation.row_count; ++row) check.see(side, key, relation.cell(row, keys[key][side]));
    }
  }
  check.report(input.source_name, warnings);
}

ResultTable join(std::shared_ptr<const Relation> left, std::shared_ptr<const Relation> right, const ParsedInput& input,
                 const std::vector<const InputTable*>& absorbing, const OddValues* left_odd, const OddValues* right_odd,
                 Warnings& warnings, uint64_t most_pairs) {
  check_spellings(*left, *right, left_odd, right_odd, input, warnings);
  ResultTable result{find_matching_pairs(std::move(left), std::move(right), most_pairs), {}};
  MergedRows merged;
  if (!absorbing.empty()) {
    merged.left_out = [&](std::string_view kept, std::string_view dropped) {
      return std::any_of(absorbing.begin(), absorbing.end(), [&](const InputTable* table) {
        return table->absorbed(kept.data()) || table->absorbed(dropped.data());
      });
    };
  }
  result.rows = order_rows(result.pairs, &merged);
  report_merged_rows(merged, result.pairs, input, warnings);
  return result;
}

}  // namespace

// The first table of each join name that a table bears, in join order.
std::vector<const InputTable*> named_tables(const ParsedInput& input) {
  std::unordered_map<std::string_view, size_t> first_by_name;
  for (size_t t = 0; t < input.tables.size(); ++t) first_by_name.emplace(input.tables[t].schema.name, t);
  std::vector<const InputTable*> named;
  for (const auto& name : input.expression.table_names) {
    auto found = first_by_name.find(name);
    if (found != first_by_name.end()) named.push_back(&input.tables[found->second]);
  }
  return named;
}

// The column names that two of `named` hold, which a join may match on.
std::unordered_set<std::string_view> shared_column_names(const std::vector<const InputTable*>& named) {
  std::unordered_map<std::string_view, const InputTable*> holder;
  std::unordered_set<std::string_view> shared;
  for (const InputTable* table : named) {
    for (const Attributum* column : table->schema.attributes) {
      auto [first, fresh] = holder.emplace(column->name, table);
      if (!fresh && first->second != table) shared.insert(column->name);
    }
  }
  return shared;
}

ResultTable evaluate(const ParsedInput& input, Warnings& warnings, uint64_t most_pairs) {
  const std::vector<const InputTable*> named = named_tables(input);
  const std::vector<const InputTable*> absorbing = absorbing_tables(input);
  const std::unordered_set<std::string_view> shared = shared_column_names(named);
  // The slips in a table's rows are looked for once, when it is first read.
  std::unordered_set<const InputTable*> read;
  OddValuesOf odd_values;
  auto relation = [&](size_t i) {
    const InputTable& table = *named[i];
    if (!read.insert(&table).second) return std::make_shared<const Relation>(relation_of(input.text, table));
    RowSlips slips(table.schema.attributes.size());
    for (size_t position = 0; position < table.schema.attributes.size(); ++position)
      slips.watch_spelling[position] = shared.count(table.schema.attributes[position]->name) > 0;
    auto made = std::make_shared<const Relation>(relation_of(input.text, table, &slips));
    report_row_slips(slips, table, input.source_name, warnings);
    OddValues odd;
    keep_odd_values(slips, table, odd);
    if (std::any_of(odd.columns.begin(), odd.columns.end(), [](const auto& column) { return !column.empty(); }))
      odd_values.emplace(&table, std::move(odd));
    return made;
  };
  auto odd_of = [&](size_t i) -> const OddValues* {
    auto found = odd_values.find(named[i]);
    return found == odd_values.end() ? nullptr : &found->second;
  };
  if (named.empty()) return ResultTable{};
  // An operand: a relation, and the odd values of its input table (none
  // for an inner join's result). Each left relation is made before the odd
  // values of its table are looked up.
  struct Operand {
    std::shared_ptr<const Relation> relation;
    const OddValues* odd;
  };
  auto join_operands = [&](Operand left, Operand right) {
    return join(std::move(left.relation), std::move(right.relation), input, absorbing, left.odd, right.odd, warnings,
                most_pairs);
  };
  return join_nested(
      named.size(),
      [&](size_t i) {
        auto made = relation(i);
        return Operand{std::move(made), odd_of(i)};
      },
      [&](Operand left, Operand right) {
        ResultTable result = join_operands(std::move(left), std::move(right));
        return Operand{std::make_shared<const Relation>(relation_of(result)), nullptr};  // frees the operands
      },
      join_operands);
}

}  // namespace natjoin

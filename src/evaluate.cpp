// The nested joins of a join expression.
#include "evaluate.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "order.h"
#include "parallel.h"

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
  parallel_for(n, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
    for (size_t p = begin; p < end; ++p) {
      if (row_of_pair[p] == kDropped) continue;
      size_t column = 0;
      pairs.for_each_cell(static_cast<uint32_t>(p),
                          [&](Cell value, const Relation&) { relation.set_cell(row_of_pair[p], column++, value); });
    }
  });
  return relation;
}

ResultTable join(std::shared_ptr<const Relation> left, std::shared_ptr<const Relation> right) {
  ResultTable result{find_matching_pairs(std::move(left), std::move(right)), {}};
  result.rows = order_rows(result.pairs);
  return result;
}

}  // namespace

ResultTable evaluate(const ParsedInput& input) {
  std::unordered_map<std::string_view, size_t> first_by_name;
  for (size_t t = 0; t < input.tables.size(); ++t) first_by_name.emplace(input.tables[t].schema.name, t);
  std::vector<const InputTable*> named;
  for (const auto& name : input.expression.table_names) {
    auto found = first_by_name.find(name);
    if (found != first_by_name.end()) named.push_back(&input.tables[found->second]);
  }
  auto relation = [&](size_t i) { return std::make_shared<const Relation>(relation_of(input.text, *named[i])); };
  if (named.empty()) return ResultTable{};
  if (named.size() == 1) {
    auto only = relation(0);
    return join(only, only);
  }
  // Nested to the right, innermost first, as a loop.
  ResultTable result = join(relation(named.size() - 2), relation(named.size() - 1));
  for (size_t i = named.size() - 2; i-- > 0;) {
    auto inner = std::make_shared<const Relation>(relation_of(result));
    result = ResultTable{};  // frees the operands before the next join
    result = join(relation(i), std::move(inner));
  }
  return result;
}

}  // namespace natjoin

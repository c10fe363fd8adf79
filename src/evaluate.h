// The evaluation: the parsed input -> the result table. The first table of
// each name on the join line becomes a relation (relation.h), a name without
// a table skipped; the relations are joined pairwise, nested to the right
// (A with the join of B and C), one table joined with itself: each join finds
// its matching pairs (join.h) and orders them (order.h); an inner result
// becomes a relation again for the next join.
#pragma once

#include <cstdint>

#include "bulk_allocator.h"
#include "join.h"
#include "parse.h"
#include "warnings.h"

namespace natjoin {

// The result of the join: its matching pairs (and so its columns) and the
// pairs that give its rows, in row order. With no table to join, it has no
// columns, no pairs and no rows.
struct ResultTable {
  MatchingPairs pairs;
  BulkVector<uint32_t> rows;
};

// Joins the tables that `input`'s join line names: the first table of each
// name, a name without a table skipped, one table joined with itself.
// Slips in the values of the joined tables' rows, and rows dropped as
// equivalent to rows of other text, go to `warnings`. Throws
// PairsOverBudget when a join has more matching pairs than `most_pairs`, or
// than memory can number or hold.
ResultTable evaluate(const ParsedInput& input, Warnings& warnings, uint64_t most_pairs = UINT64_MAX);

}  // namespace natjoin

// The order stage: the matching pairs of a join -> the pairs that give the
// result's rows, in row order. The contract: the result keeps, of each run of
// equivalent rows (equal by compare_values in every column), the first that
// the join generates, and lists the kept rows sorted column by column from
// the left; which is what inserting every pair's row in generation order
// into a sorted table without duplicates would keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "bulk_allocator.h"
#include "join.h"

namespace natjoin {

// Rows dropped as equivalent to a kept row although their text differs
// (`7` and `07`, or two texts unquoted, which both order as the number 0):
// the first few found, in row order, and how many in all.
struct MergedRows {
  struct Merge {
    uint32_t kept, dropped;  // pairs
    size_t column;           // the first result column whose text differs
    const char* value;       // the dropped pair's value there, in the input text
  };
  static constexpr size_t kFirstKept = 3;
  std::vector<Merge> first;  // the earliest in the input, one per value
  size_t count = 0;
  // Merges of values that this leaves out are neither kept nor counted.
  std::function<bool(std::string_view kept, std::string_view dropped)> left_out;
  // When given, called for every merge counted, in row order: a join out
  // of core finds where its values come from itself.
  std::function<void(const Merge&)> each;
};

// Returns the pairs whose rows sorted insertion keeps when the rows are
// inserted in generation order, in row order: of each run of equivalent
// rows, the first generated. The dropped rows whose text differs from the
// kept one's go to `merged`, when given.
BulkVector<uint32_t> order_rows(const MatchingPairs& pairs, MergedRows* merged = nullptr);

// Every pair in row order, equivalent rows in generation order, the first
// generated first: for a join in pieces, whose pieces' rows are merged
// keeping the first of equivalent rows, so that the merge finds every row
// dropped.
BulkVector<uint32_t> order_all_rows(const MatchingPairs& pairs);

// Whether `rows`, an order of `pairs` pairs, keeps every pair in generation
// order (the order of a result whose first column rises with the pairs, such
// as a key of the left relation): a pass in order, on all threads. Such a
// result's rows are copied and written in order, as generated.
bool in_generation_order(const BulkVector<uint32_t>& rows, size_t pairs);

}  // namespace natjoin

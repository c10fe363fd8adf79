// The order stage: the matching pairs of a join -> the pairs that give the
// result's rows, in row order: the rows that sorted insertion
// (Tabla::sort_hozzaad) of every pair's row, in generation order, keeps.
#pragma once

#include <cstdint>

#include "bulk_allocator.h"
#include "join.h"

namespace natjoin {

// Returns the pairs whose rows sorted insertion keeps when the rows are
// inserted in generation order, in row order: of each run of equivalent
// rows, the first generated.
BulkVector<uint32_t> order_rows(const MatchingPairs& pairs);

}  // namespace natjoin

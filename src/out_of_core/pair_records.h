// The records of a join's pairs in row order (run_file.h's layout): the
// sorted run that a block pair gives. The pairs come in no memory order,
// so each record's rows, tags, cells and values are asked for some pairs
// ahead, and the records are stored in place into room taken for a batch
// at once, rather than appended value by value.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "bulk_allocator.h"
#include "join.h"
#include "out_of_core/run_file.h"

namespace natjoin {

// The weights of the pairs' records (DroppedRows::weight), or none when
// every record stands for one row.
using PairWeight = std::function<uint64_t(uint64_t left_tag, uint64_t right_tag)>;

// Appends to `runs`, as one run, the records of the pairs that `order`
// lists, each with the tags of the rows it joins (`left_tags`,
// `right_tags`) and the weight that `weight` gives them, when given.
// REQUIRES: each value of the pairs' relations has kValueReadAhead bytes
// after it that may be read (a Block's relation).
void write_pair_records(const MatchingPairs& pairs, const BulkVector<uint32_t>& order,
                        const std::vector<uint64_t>& left_tags, const std::vector<uint64_t>& right_tags,
                        const PairWeight& weight, RunWriter& runs);

}  // namespace natjoin

// A block: rows of a spilled relation loaded into memory as the engine's
// Relation over the records' own text, so that find_matching_pairs,
// order_rows and write_result_rows join, order and write them as they do
// an input's rows. The records' values each end in kValueSeparator, where
// Relation::value ends a long value, and the text ends in
// kValueReadAhead bytes that are no record's, which the writer of result
// rows may read past a value.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "out_of_core/spill_file.h"
#include "out_of_core/spilled_relation.h"
#include "relation.h"
#include "write.h"

namespace natjoin {

struct Block {
  std::vector<char> text;  // never moved in memory: the relation views it
  std::shared_ptr<const Relation> relation;
  std::vector<uint64_t> tags;  // each row's number in its spilled relation
};

// Loads the records that `spans` of `file` hold, rows of `source`. Throws
// Error naming the folder when the file cannot be read; std::logic_error
// when a span ends within a record.
Block load_block(const SpillFile& file, const std::vector<FileSpan>& spans, const SpilledRelation& source);

// The rows [begin, end) of a block's relation, and their tags.
std::pair<std::shared_ptr<const Relation>, std::vector<uint64_t>> rows_of_block(const Relation& relation,
                                                                                const std::vector<uint64_t>& tags,
                                                                                size_t begin, size_t end);

}  // namespace natjoin

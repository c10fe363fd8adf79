// The fast engine: reads the input into compact tables whose values are views
// into the input text, evaluates the natural join with a hash join and radix
// sorts, and writes the output text. Its output is byte for byte the one of
// the straightforward join (RelaciosAlgebra) and of the data model's printers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "osztalyok.h"
#include "pair_order.h"
#include "relation.h"
#include "warnings.h"

namespace natjoin {

// A join result before its rows are copied out: the surviving pairs in
// order. Shares ownership of the two joined relations.
struct JoinResult {
  std::vector<const Attributum*> columns;  // in name order
  Pairs pairs;
  BulkVector<uint32_t> rows;  // surviving pairs, in row order

  Relation materialize() const;
};

// The natural join of two relations, rows sorted and without equivalent rows,
// exactly as RelaciosAlgebra::join builds them. Throws Error when the number
// of matching pairs does not fit 32 bits.
JoinResult natural_join(std::shared_ptr<const Relation> left, std::shared_ptr<const Relation> right);

// The parsed input and the join result, with views into the input text,
// which outlives it.
struct Evaluation {
  std::string_view text;
  Join_kifejezes expression;
  std::vector<StoredTable> tables;
  JoinResult result;
};

// Parses `input` (named `source_name` in messages) and evaluates its join.
// Slips in the input go to `warnings`. Throws Error for malformed input.
Evaluation evaluate(std::string_view input, const std::string& source_name, Warnings& warnings);

// Writes the output text of an evaluation to `sink`, in pieces.
void write_output(const Evaluation& evaluation, const std::function<void(std::string_view)>& sink);

// The whole output text for an input text, computed by the fast engine.
std::string engine_output(std::string_view input, const std::string& source_name);

}  // namespace natjoin

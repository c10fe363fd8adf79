// The order of the joins of a join line, which the joins in memory
// (evaluate) and out of core (spilled_join) share: nested to the right, A
// with the join of B and C, the innermost first; one operand joined with
// itself.
#pragma once

#include <cstddef>
#include <utility>

namespace natjoin {

// Joins `count` operands (at least one) nested to the right: operand(i)
// makes the i-th, right first and then left, each just before its join;
// join_inner(left, right) joins two into the operand of the next join, and
// join_last(left, right) the outermost, whose value it returns. With one
// operand, join_last(only, only).
template <typename Operand, typename JoinInner, typename JoinLast>
auto join_nested(size_t count, Operand&& operand, JoinInner&& join_inner, JoinLast&& join_last) {
  if (count == 1) {
    auto only = operand(0);
    return join_last(only, only);
  }
  auto right = operand(count - 1);
  for (size_t i = count - 2; i > 0; --i) {
    auto left = operand(i);
    right = join_inner(std::move(left), std::move(right));
  }
  auto left = operand(0);
  return join_last(std::move(left), std::move(right));
}

}  // namespace natjoin

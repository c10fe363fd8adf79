// A value whose order is read once (OrderedValue): the cuts of a join plan
// and the rows that a merge compares again and again are ordered as
// compare_values orders them, a number of at most 18 digits as an int64_t.
#pragma once

#include <cstdint>
#include <string_view>

#include "values.h"

namespace natjoin {

// A value with its number read once, when it is an unquoted one of at most
// 18 digits (`small`): comparisons read it again and again.
struct OrderedValue {
  std::string_view text;
  bool small = false;
  int64_t number = 0;

  OrderedValue() = default;
  explicit OrderedValue(std::string_view value) : text(value) {
    if (is_quoted(value)) return;
    const IntegerText integer = read_integer(value);
    if (integer.digits.size() > 18) return;
    number = small_integer(integer);
    small = true;
  }
  // A value of `text` already read as the small number `read`.
  OrderedValue(std::string_view value, int64_t read) : text(value), small(true), number(read) {}
};

// Three-way comparison of two values, as compare_values compares them.
inline int compare_ordered(const OrderedValue& a, const OrderedValue& b) {
  if (a.small && b.small) return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
  return compare_values(a.text, b.text);
}

}  // namespace natjoin

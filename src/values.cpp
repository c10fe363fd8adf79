// Integer reading and the comparison of two field values.
#include "values.h"

#include <cstring>

#include "normalize.h"

namespace natjoin {

IntegerText read_integer(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && is_space_byte(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  while (i < value.size() && value[i] == '0') ++i;
  size_t first_digit = i;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
  IntegerText result;
  result.digits = value.substr(first_digit, i - first_digit);
  result.negative = negative && !result.digits.empty();
  return result;
}

namespace {

int compare_magnitudes(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
  return left.compare(right);
}

int sign_of(const IntegerText& n) { return n.negative ? -1 : (n.digits.empty() ? 0 : 1); }

// Three-way comparison of two integers read by read_integer.
int compare_integers(const IntegerText& left, const IntegerText& right) {
  int left_sign = sign_of(left), right_sign = sign_of(right);
  if (left_sign != right_sign) return left_sign < right_sign ? -1 : 1;
  int magnitude = compare_magnitudes(left.digits, right.digits);
  return left_sign < 0 ? -magnitude : magnitude;
}

}  // namespace

int compare_bytes(std::string_view left, std::string_view right) {
  size_t common = left.size() < right.size() ? left.size() : right.size();
  int c = common == 0 ? 0 : std::memcmp(left.data(), right.data(), common);
  if (c != 0) return c;
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

namespace {

// A value of digits alone, the first not 0: as most values are. Such
// values compare as their digits, without read_integer.
bool is_plain_number(std::string_view value) {
  if (value.empty() || value[0] == '0') return false;
  for (const char c : value)
    if (static_cast<unsigned char>(c - '0') > 9) return false;
  return true;
}

}  // namespace

int compare_values(std::string_view left, std::string_view right) {
  if (is_plain_number(left) && is_plain_number(right)) return compare_magnitudes(left, right);
  const bool left_quoted = is_quoted(left), right_quoted = is_quoted(right);
  if (left_quoted && right_quoted) return compare_bytes(left, right);
  if (!left_quoted && !right_quoted) return compare_integers(read_integer(left), read_integer(right));
  // Quoted values stand between the negative unquoted values and those worth
  // zero or more, whichever side each is on.
  const bool negative = sign_of(read_integer(left_quoted ? right : left)) < 0;
  return (negative == left_quoted) ? 1 : -1;
}

}  // namespace natjoin

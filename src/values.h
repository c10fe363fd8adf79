// The rules for row values: how a row line splits into values, how a value
// reads as a number, and how two values of one field compare.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace natjoin {

// Calls visit(value) for each value of a row line, in order: the line is cut
// at every comma (nothing escapes one) and spaces are trimmed from each piece.
// A line with k commas gives k + 1 values; the empty line gives one empty value.
template <typename Visit>
void for_each_value(std::string_view line, Visit&& visit) {
  const char* p = line.data();
  const char* const end = p + line.size();
  for (;;) {
    const char* stop = p;
    while (stop != end && *stop != ',') ++stop;
    const char* first = p;
    while (first != stop && *first == ' ') ++first;
    const char* last = stop;
    while (last != first && last[-1] == ' ') --last;
    visit(std::string_view(first, static_cast<size_t>(last - first)));
    if (stop == end) return;
    p = stop + 1;
  }
}

// The first byte at or after `start` that is one of `Stops`, or `end`.
// Eight bytes at a time while eight remain (on a little-endian machine,
// where the first byte is the word's lowest): the lowest byte of a word
// that is a stop is the first (the borrow of the subtraction can mark bytes
// above a zero byte, never below one).
template <char... Stops>
inline const char* find_first_of(const char* start, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  auto marks = [](uint64_t word, char stop) {
    const uint64_t differences = word ^ (kOnes * static_cast<unsigned char>(stop));
    return (differences - kOnes) & ~differences & kHighs;
  };
  const char* at = start;
  if constexpr (std::endian::native == std::endian::little) {
    for (; end - at >= 8; at += 8) {
      uint64_t word;
      std::memcpy(&word, at, sizeof word);
      const uint64_t found = (marks(word, Stops) | ...);
      if (found != 0) return at + std::countr_zero(found) / 8;
    }
  }
  while (at != end && ((*at != Stops) && ...)) ++at;
  return at;
}

// What ends a value in a row line, and so in any text that a relation's
// cells point into: a comma, which no value holds, or a line feed.
constexpr char kValueSeparator = ',';

// The first comma or line feed at or after `start`, or `text_end`.
inline const char* find_value_stop(const char* start, const char* text_end) {
  return find_first_of<kValueSeparator, '\n'>(start, text_end);
}

// The length of the value that for_each_value gives at `start`, in a text
// of row lines that ends at `text_end`: from `start`, which is past the
// spaces before the value, up to the next comma or the end of the line
// (where one carriage return before a line feed, or before the end of the
// text, is not part of the line), less the spaces before that. So a value
// is known by its first byte alone; an empty one by the comma or line end
// that stops it.
inline size_t value_length(const char* start, const char* text_end) {
  const char* stop = find_value_stop(start, text_end);
  if (stop != start && (stop == text_end || *stop == '\n') && stop[-1] == '\r') --stop;
  while (stop != start && stop[-1] == ' ') --stop;
  return static_cast<size_t>(stop - start);
}

// A value read as an integer the way atoi reads it (leading whitespace, an
// optional sign, then digits up to the first non-digit; no digits read as 0),
// but exact at any length: `digits` has no leading zeros, and zero is
// negative == false with empty digits.
struct IntegerText {
  bool negative = false;
  std::string_view digits;
};
IntegerText read_integer(std::string_view value);

// An integer of at most 18 digits, as a machine integer.
inline int64_t small_integer(const IntegerText& number) {
  int64_t magnitude = 0;
  for (const char digit : number.digits) magnitude = magnitude * 10 + (digit - '0');
  return number.negative ? -magnitude : magnitude;
}

// Three-way comparison of byte strings: bytes as unsigned values, a proper
// prefix first.
int compare_bytes(std::string_view left, std::string_view right);

// True when a value orders as text: it begins with a single quote.
inline bool is_quoted(std::string_view value) { return !value.empty() && value[0] == '\''; }

// Compares two values of one field: negative when the left one sorts first,
// positive when the right one does, zero when they are equivalent and the
// comparison moves on to the next field. Two quoted values compare as bytes
// (unsigned, a prefix first), two unquoted ones as integers (read_integer). A
// quoted value sorts after a negative unquoted one and before one worth zero
// or more, so a field orders as: negative numbers, quoted values, values
// worth zero, positive numbers. This is a strict weak order. Where comparing
// by the left value's kind alone is consistent, it agrees with that: the
// quote sorts before a digit, a sign and a letter, so as text a quoted value
// comes before `0`, `abc`, `+0` and `5`, and as numbers after `-5`. It
// differs where that is not consistent: `-5` before and after a quoted
// value, and an empty value equivalent to every quoted value though these
// differ from each other.
int compare_values(std::string_view left, std::string_view right);

}  // namespace natjoin

// Orders the rows of a join result as repeated sorted insertion would, with
// radix and counting sorts. The row order compares fields from the left, and
// in each field compare_values is a strict weak order (negative numbers,
// quoted values as bytes, values worth zero, positive numbers), so sorted
// insertion keeps, in order, the first generated row of each run of
// equivalent rows: a stable sort by each column's rank, keeping the first of
// each run, gives the same rows.
#include "order.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "mechanisms.h"
#include "parallel.h"
#include "sorts.h"
#include "values.h"

namespace natjoin {

namespace {

// The number of a value of 1 to 18 digits and nothing else, read in one
// pass, as most values of a column of numbers are; false for any other
// value, which read_integer reads.
inline bool plain_digits(std::string_view value, int64_t& number) {
  if (value.empty() || value.size() > 18) return false;
  int64_t n = 0;
  for (const char c : value) {
    const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    if (digit > 9) return false;
    n = n * 10 + digit;
  }
  number = n;
  return true;
}

int64_t small_integer(std::string_view value) {
  int64_t number;
  return plain_digits(value, number) ? number : small_integer(read_integer(value));
}

// Ranks a column of integers of at most 18 digits, which lie in [low, high].
// With `read` the rows' numbers are in rank_of_row already, and are not
// read from the text again.
void rank_small_integers(const Relation& relation, size_t column, int64_t low, int64_t high,
                         BulkVector<uint32_t>& rank_of_row, bool read = false) {
  const size_t n = relation.row_count;
  auto offset_of = [&](size_t row) {
    const int64_t number = read ? int64_t{rank_of_row[row]} : small_integer(relation.cell(row, column));
    return static_cast<uint64_t>(number) - static_cast<uint64_t>(low);
  };
  const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
  if (span <= 4 * static_cast<uint64_t>(n) + 1024) {
    // A dense range: mark the values present, count them, then look each
    // row's rank up; on all threads, the counts a piece of offsets at a time.
    BulkVector<uint32_t> rank_of_offset(span + 1);
    const size_t offset_pieces = parallel_for(span + 1, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
      std::fill(rank_of_offset.data() + begin, rank_of_offset.data() + end, 0);
    });
    parallel_for(n, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
      for (size_t row = begin; row < end; ++row) {
        const uint64_t offset = offset_of(row);
        rank_of_row[row] = static_cast<uint32_t>(offset);
        // Rows of one value, on different threads, mark it alike.
        std::atomic_ref<uint32_t>(rank_of_offset[offset]).store(1, std::memory_order_relaxed);
      }
    });
    std::vector<uint32_t> distinct_before(offset_pieces + 1, 0);
    auto offset_piece = [&](size_t k) {
      return std::pair(piece_begin(span + 1, offset_pieces, k), piece_begin(span + 1, offset_pieces, k + 1));
    };
    run_tasks(offset_pieces, [&](size_t k) {
      auto [begin, end] = offset_piece(k);
      distinct_before[k + 1] =
          static_cast<uint32_t>(std::count(rank_of_offset.data() + begin, rank_of_offset.data() + end, uint32_t{1}));
    });
    for (size_t k = 0; k < offset_pieces; ++k) distinct_before[k + 1] += distinct_before[k];
    run_tasks(offset_pieces, [&](size_t k) {
      auto [begin, end] = offset_piece(k);
      uint32_t distinct = distinct_before[k];
      for (size_t offset = begin; offset < end; ++offset) {
        const uint32_t present = rank_of_offset[offset];
        rank_of_offset[offset] = distinct;
        distinct += present;
      }
    });
    parallel_for(n, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
      for (size_t row = begin; row < end; ++row) rank_of_row[row] = rank_of_offset[rank_of_row[row]];
    });
    return;
  }
  BulkVector<KeyedItem> items(n);
  parallel_for(n, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
    for (size_t row = begin; row < end; ++row) items[row] = {offset_of(row), static_cast<uint32_t>(row)};
  });
  radix_sort(items);
  uint32_t rank = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && items[i].key != items[i - 1].key) ++rank;
    rank_of_row[items[i].item] = rank;
  }
}

// The four classes of values that a column orders as, one after the other.
enum ValueClass : uint8_t { kNegative, kQuoted, kZero, kPositive, kClasses };
// The keys of numbers of more than 18 digits, whose ties are then compared
// exactly.
constexpr uint64_t kHugeNegative = 0, kHugePositive = std::numeric_limits<uint64_t>::max();

// A value's class and, for a number, its key: numbers sort by their keys.
std::pair<ValueClass, uint64_t> class_and_key(std::string_view value) {
  if (is_quoted(value)) return {kQuoted, 0};
  const IntegerText number = read_integer(value);
  uint64_t magnitude = 0;
  for (char digit : number.digits.substr(0, 18)) magnitude = magnitude * 10 + static_cast<uint64_t>(digit - '0');
  const bool huge = number.digits.size() > 18;
  if (number.negative) return {kNegative, huge ? kHugeNegative : kHugePositive - magnitude};
  return {number.digits.empty() ? kZero : kPositive, huge ? kHugePositive : magnitude};
}

// A column's rows by class: items[class_begin[c], class_begin[c + 1]) hold
// the rows of class c, in row order, each with its key.
struct ClassifiedRows {
  BulkVector<KeyedItem> items;
  size_t class_begin[kClasses + 1] = {};
};

// Classifies and keys the rows of `column` on all threads, then scatters
// them by class (piece k's rows of class c after those of the pieces
// before it). Sets `long_lengths` to the lengths of the values of 255 bytes
// or more, by row: measured in the text once, here, since the sorts read a
// text once for every 8-byte window of it. `buffer` is working space of a
// row each.
ClassifiedRows classify_rows(const Relation& relation, size_t column, BulkVector<KeyedItem>& buffer,
                             std::unordered_map<uint32_t, size_t>& long_lengths) {
  const size_t n = relation.row_count;
  ClassifiedRows rows{BulkVector<KeyedItem>(n)};
  BulkVector<uint8_t> class_of(n);
  const size_t pieces = piece_count(n, piece_size(1 << 16));
  std::vector<std::array<size_t, kClasses>> class_count(pieces);
  std::vector<std::vector<std::pair<uint32_t, size_t>>> long_values(pieces);
  parallel_for(n, piece_size(1 << 16), [&](size_t begin, size_t end, size_t k) {
    class_count[k].fill(0);
    for (size_t row = begin; row < end; ++row) {
      const std::string_view value = relation.cell(row, column);
      if (value.size() >= Cell::kLongValue) long_values[k].emplace_back(static_cast<uint32_t>(row), value.size());
      const auto [c, key] = class_and_key(value);
      class_of[row] = c;
      buffer[row] = {key, static_cast<uint32_t>(row)};
      ++class_count[k][c];
    }
  });
  for (const auto& piece_values : long_values) long_lengths.insert(piece_values.begin(), piece_values.end());
  std::vector<std::array<size_t, kClasses>> next(pieces);
  for (size_t c = 0; c < kClasses; ++c) {
    size_t at = rows.class_begin[c];
    for (size_t k = 0; k < pieces; ++k) {
      next[k][c] = at;
      at += class_count[k][c];
    }
    rows.class_begin[c + 1] = at;
  }
  parallel_for(n, piece_size(1 << 16), [&](size_t begin, size_t end, size_t k) {
    for (size_t row = begin; row < end; ++row) rows.items[next[k][class_of[row]]++] = buffer[row];
  });
  return rows;
}

// Sorts the numbers of class c (kNegative or kPositive) by key, those of
// more than 18 digits exactly, and marks in new_value where a value differs
// from the one before.
template <typename ExactLess>
void sort_numbers(ClassifiedRows& rows, ValueClass c, BulkVector<KeyedItem>& buffer, ExactLess&& exact_less,
                  uint8_t* new_value) {
  KeyedItem* first = rows.items.data() + rows.class_begin[c];
  const size_t size = rows.class_begin[c + 1] - rows.class_begin[c];
  sort_by_key(first, size, buffer.data());
  const uint64_t huge = c == kNegative ? kHugeNegative : kHugePositive;
  KeyedItem* huge_begin = std::partition_point(
      first, first + size, [&](const KeyedItem& x) { return c == kNegative ? x.key == huge : x.key != huge; });
  KeyedItem *huge_first = c == kNegative ? first : huge_begin, *huge_end = c == kNegative ? huge_begin : first + size;
  std::sort(huge_first, huge_end, exact_less);
  for (size_t i = rows.class_begin[c] + 1; i < rows.class_begin[c + 1]; ++i) {
    const KeyedItem &a = rows.items[i - 1], &b = rows.items[i];
    new_value[i] = a.key != b.key || (a.key == huge && exact_less(a, b));
  }
}

// Each row's rank, from the rows in order and the marks of where a new
// value starts: a position's rank counts the marks after the first position
// up to it, counted a piece at a time, then handed out on all threads.
BulkVector<uint32_t> ranks_of_sorted_rows(const BulkVector<KeyedItem>& items, BulkVector<uint8_t>& new_value) {
  const size_t n = items.size();
  const size_t pieces = piece_count(n, piece_size(1 << 16));
  new_value[0] = 0;
  std::vector<uint32_t> rank_before(pieces + 1, 0);
  parallel_for(n, piece_size(1 << 16), [&](size_t begin, size_t end, size_t k) {
    rank_before[k + 1] = static_cast<uint32_t>(std::count(new_value.data() + begin, new_value.data() + end, 1));
  });
  for (size_t k = 0; k < pieces; ++k) rank_before[k + 1] += rank_before[k];
  BulkVector<uint32_t> rank_of_row(n);
  parallel_for(n, piece_size(1 << 16), [&](size_t begin, size_t end, size_t k) {
    uint32_t rank = rank_before[k];
    for (size_t i = begin; i < end; ++i) {
      rank += new_value[i];
      rank_of_row[items[i].item] = rank;
    }
  });
  return rank_of_row;
}

// Ranks a column that holds quoted values or integers of more than 18
// digits. The column orders as four classes, one after the other: negative
// numbers, quoted values, values worth zero, positive numbers. Numbers are
// sorted by their value as a key (the extreme key for more than 18 digits,
// whose ties are then compared exactly), quoted values by windows of their
// bytes. Rows are sorted as they are, without finding distinct values
// first: a hash table over all rows costs more than the sort saves. Arrays
// are let go as soon as they have served: this is the engine's largest
// working memory.
BulkVector<uint32_t> rank_values(const Relation& relation, size_t column) {
  std::unordered_map<uint32_t, size_t> long_lengths;  // by row
  auto text_of = [&](uint32_t row) {
    const Cell cell = relation.cell_at(row, column);
    return std::string_view(relation.text.data() + cell.offset,
                            cell.length != Cell::kLongValue ? cell.length : long_lengths.at(row));
  };
  BulkVector<KeyedItem> buffer(relation.row_count);
  ClassifiedRows rows = classify_rows(relation, column, buffer, long_lengths);
  // new_value[i]: whether the value at i is not equivalent to the one before.
  BulkVector<uint8_t> new_value(relation.row_count, 1);
  auto exact_less = [&](const KeyedItem& a, const KeyedItem& b) {
    return compare_values(text_of(a.item), text_of(b.item)) < 0;
  };
  for (ValueClass c : {kNegative, kPositive}) sort_numbers(rows, c, buffer, exact_less, new_value.data());
  for (size_t i = rows.class_begin[kZero] + 1; i < rows.class_begin[kZero + 1]; ++i) new_value[i] = 0;
  const size_t quoted = rows.class_begin[kQuoted];
  sort_quoted_texts(rows.items.data() + quoted, rows.class_begin[kQuoted + 1] - quoted, text_of, buffer.data(),
                    new_value.data() + quoted);
  buffer = BulkVector<KeyedItem>();
  return ranks_of_sorted_rows(rows.items, new_value);
}

// The dense rank of each row's value in one column of a relation: equivalent
// values share a rank, and ranks ascend with the column's order.
BulkVector<uint32_t> rank_column(const Relation& relation, size_t column) {
  // Whether every value is an integer of at most 18 digits, and their
  // range: a piece of the rows on each thread, then all together.
  // The numbers, while they fit 32 bits, are kept in rank_of_row, so that
  // ranking them does not read them again.
  struct Range {
    bool small_integers = true, kept = true;
    int64_t low = std::numeric_limits<int64_t>::max(), high = std::numeric_limits<int64_t>::min();
  };
  const size_t n = relation.row_count;
  BulkVector<uint32_t> rank_of_row(n);
  std::vector<Range> ranges(piece_count(n, piece_size(1 << 16)));
  parallel_for(n, piece_size(1 << 16), [&](size_t begin, size_t end, size_t k) {
    Range& range = ranges[k];
    for (size_t row = begin; row < end; ++row) {
      const std::string_view value = relation.cell(row, column);
      int64_t number;
      if (!plain_digits(value, number)) {
        const bool quoted = is_quoted(value);
        const IntegerText integer = quoted ? IntegerText{} : read_integer(value);
        if (quoted || integer.digits.size() > 18) {
          range.small_integers = false;
          return;
        }
        number = small_integer(integer);
      }
      range.low = std::min(range.low, number);
      range.high = std::max(range.high, number);
      range.kept = range.kept && static_cast<uint64_t>(number) <= std::numeric_limits<uint32_t>::max();
      rank_of_row[row] = static_cast<uint32_t>(number);
    }
  });
  Range all;
  for (const Range& range : ranges) {
    all.small_integers = all.small_integers && range.small_integers;
    all.kept = all.kept && range.kept;
    all.low = std::min(all.low, range.low);
    all.high = std::max(all.high, range.high);
  }
  if (!all.small_integers) {
    rank_of_row = BulkVector<uint32_t>();
    return rank_values(relation, column);
  }
  rank_small_integers(relation, column, all.low, all.high, rank_of_row, all.kept);
  return rank_of_row;
}

// The three ways of refine_group, each for a group [begin, end) of `order`:
// each sorts it stably by the rank that rank_of_pair gives each pair, marks
// in group_start the start of each run of equal ranks, and returns the
// number of runs.

// For a large group whose ranks span [low, high], less than twice its size:
// a counting sort over the range of ranks. Pieces of the group count their
// ranks on all threads, and each piece places its pairs after those of the
// same rank in earlier pieces. Each piece counts over the whole range, so
// pieces are only as many as keep all the counts within twice the size of
// the group (two, when most ranks differ); the counts reuse memory that
// earlier stages freed.
size_t count_sort_group(BulkVector<uint32_t>& order, size_t begin, size_t end, const uint32_t* rank_of_pair,
                        uint32_t low, uint32_t high, uint8_t* group_start) {
  const size_t size = end - begin;
  const size_t range = size_t{high} - low + 1;
  const size_t pieces = std::min(piece_count(size, 1 << 16), std::max<size_t>(1, 2 * size / range));
  BulkVector<uint32_t> counts(pieces * range, 0);  // counts[k * range + r]: of rank low + r in piece k
  auto piece_range = [&](size_t k) {
    return std::pair(begin + piece_begin(size, pieces, k), begin + piece_begin(size, pieces, k + 1));
  };
  run_tasks(pieces, [&](size_t k) {
    uint32_t* count = counts.data() + k * range;
    auto [first, last] = piece_range(k);
    for (size_t i = first; i < last; ++i) ++count[rank_of_pair[order[i]] - low];
  });
  size_t runs = 0;
  uint32_t placed = 0;
  for (size_t r = 0; r < range; ++r) {
    const uint32_t run_start = placed;
    for (size_t k = 0; k < pieces; ++k) {
      const uint32_t here = counts[k * range + r];
      counts[k * range + r] = placed;
      placed += here;
    }
    if (placed > run_start) {  // a rank that no pair of the group has makes no run
      group_start[begin + run_start] = 1;
      ++runs;
    }
  }
  BulkVector<uint32_t> sorted(size);
  run_tasks(pieces, [&](size_t k) {
    uint32_t* next = counts.data() + k * range;
    auto [first, last] = piece_range(k);
    for (size_t i = first; i < last; ++i) sorted[next[rank_of_pair[order[i]] - low]++] = order[i];
  });
  std::copy(sorted.begin(), sorted.end(), order.begin() + static_cast<std::ptrdiff_t>(begin));
  return runs;
}

// For a large group whose ranks spread wide: a radix sort of (rank, pair).
size_t radix_sort_group(BulkVector<uint32_t>& order, size_t begin, size_t end, const uint32_t* rank_of_pair,
                        uint8_t* group_start) {
  const size_t size = end - begin;
  BulkVector<KeyedItem> items(size);
  for (size_t i = 0; i < size; ++i) items[i] = {rank_of_pair[order[begin + i]], order[begin + i]};
  radix_sort(items);
  size_t runs = 0;
  for (size_t i = 0; i < size; ++i) {
    if (i == 0 || items[i].key != items[i - 1].key) {
      group_start[begin + i] = 1;
      ++runs;
    }
    order[begin + i] = items[i].item;
  }
  return runs;
}

// For a small group: (rank, pair) keys sorted, which keeps generation order.
// `scratch` is working space, kept between calls.
size_t sort_small_group(BulkVector<uint32_t>& order, size_t begin, size_t end, const uint32_t* rank_of_pair,
                        uint8_t* group_start, std::vector<uint64_t>& scratch) {
  const size_t size = end - begin;
  if (scratch.size() < size) scratch.resize(size);
  uint64_t* keys = scratch.data();
  for (size_t i = 0; i < size; ++i) keys[i] = (uint64_t{rank_of_pair[order[begin + i]]} << 32) | order[begin + i];
  if (size <= 16) {
    for (size_t i = 1; i < size; ++i)
      for (size_t j = i; j > 0 && keys[j] < keys[j - 1]; --j) std::swap(keys[j], keys[j - 1]);
  } else {
    std::sort(keys, keys + size);
  }
  size_t runs = 0;
  for (size_t i = 0; i < size; ++i) {
    if (i == 0 || (keys[i] >> 32) != (keys[i - 1] >> 32)) {
      group_start[begin + i] = 1;
      ++runs;
    }
    order[begin + i] = static_cast<uint32_t>(keys[i]);
  }
  return runs;
}

// For a middling group whose ranks span [low, high], a range no wider than
// the group: (rank, pair) keys placed by a counting sort, which takes two
// passes where a comparison sort takes log(size).
size_t count_sort_small_group(BulkVector<uint32_t>& order, size_t begin, size_t end, const uint32_t* rank_of_pair,
                              uint32_t low, uint32_t high, uint8_t* group_start, std::vector<uint64_t>& scratch) {
  const size_t size = end - begin, range = size_t{high} - low + 1;
  if (scratch.size() < 2 * size + range) scratch.resize(2 * size + range);
  uint64_t* keys = scratch.data();
  uint64_t* sorted = keys + size;
  uint64_t* next = sorted + size;  // by rank: its count, then where its next pair goes
  std::fill(next, next + range, 0);
  for (size_t i = 0; i < size; ++i) {
    const uint32_t rank = rank_of_pair[order[begin + i]] - low;
    keys[i] = (uint64_t{rank} << 32) | order[begin + i];
    ++next[rank];
  }
  size_t runs = 0;
  uint64_t placed = 0;
  for (size_t r = 0; r < range; ++r) {
    const uint64_t here = next[r];
    if (here > 0) {
      group_start[begin + placed] = 1;
      ++runs;
    }
    next[r] = placed;
    placed += here;
  }
  for (size_t i = 0; i < size; ++i) sorted[next[keys[i] >> 32]++] = keys[i];
  for (size_t i = 0; i < size; ++i) order[begin + i] = static_cast<uint32_t>(sorted[i]);
  return runs;
}

// Sorts order[begin, end), which is in generation order, by the rank that
// rank_of_pair gives each pair, keeping generation order among equal ranks,
// marks in group_start the start of each run of equal ranks, and returns the
// number of runs. `scratch` is working space, kept between calls.
size_t refine_group(BulkVector<uint32_t>& order, size_t begin, size_t end, const uint32_t* rank_of_pair,
                    uint8_t* group_start, std::vector<uint64_t>& scratch) {
  const size_t size = end - begin;
  uint32_t low = rank_of_pair[order[begin]], high = low;
  // The pairs of a group lie all over: fetch their ranks ahead, so that the
  // passes after this one find them in the cache.
  constexpr size_t kAhead = 16;
  for (size_t i = begin + 1; i < end; ++i) {
    if (i + kAhead < end) prefetch(rank_of_pair + order[i + kAhead]);
    const uint32_t rank = rank_of_pair[order[i]];
    low = std::min(low, rank);
    high = std::max(high, rank);
  }
  if (low == high) return 1;
  constexpr size_t kLargeGroup = size_t{1} << 16;
  if (size >= kLargeGroup && high - low < 2 * size)
    return count_sort_group(order, begin, end, rank_of_pair, low, high, group_start);
  if (size >= kLargeGroup) return radix_sort_group(order, begin, end, rank_of_pair, group_start);
  constexpr size_t kMiddlingGroup = 64;
  if (size >= kMiddlingGroup && high - low < size)
    return count_sort_small_group(order, begin, end, rank_of_pair, low, high, group_start, scratch);
  return sort_small_group(order, begin, end, rank_of_pair, group_start, scratch);
}

// Whether the value of `source` rises from each pair to the next. Most
// columns that do not rise show it within the first pairs, which are
// compared first on this thread.
bool values_rise(const MatchingPairs& pairs, const ColumnSource& source) {
  const Relation& relation = source.from_left ? *pairs.left : *pairs.right;
  auto rises_at = [&](size_t p) {  // from pair p - 1 to pair p
    return compare_values(relation.cell(pairs.row_of(static_cast<uint32_t>(p - 1), source), source.position),
                          relation.cell(pairs.row_of(static_cast<uint32_t>(p), source), source.position)) < 0;
  };
  const size_t n = pairs.size(), first = std::min<size_t>(n, 64);
  for (size_t p = 1; p < first; ++p)
    if (!rises_at(p)) return false;
  std::atomic<bool> rising{true};
  parallel_for(n - first, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
    for (size_t p = first + begin; p < first + end && rising.load(std::memory_order_relaxed); ++p)
      if (!rises_at(p)) rising.store(false, std::memory_order_relaxed);
  });
  return rising;
}

// The pairs in generation order.
BulkVector<uint32_t> identity_order(size_t n) {
  BulkVector<uint32_t> order(n);
  parallel_for(n, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
    for (size_t p = begin; p < end; ++p) order[p] = static_cast<uint32_t>(p);
  });
  return order;
}

// The result rows of the join before rows equivalent to earlier ones of
// their relation were left out, that `pair` stands for: all of them, and
// those of its very text.
struct RowsStoodFor {
  uint64_t all = 1, same_text = 1;
};
RowsStoodFor rows_stood_for(const MatchingPairs& pairs, uint32_t pair) {
  RowsStoodFor stood;
  const uint32_t rows[2] = {pairs.left_rows[pair], pairs.right_rows[pair]};
  for (size_t side = 0; side < 2; ++side) {
    const MatchingPairs::StoodFor& side_stood = pairs.stood_for[side];
    if (side_stood.rows.empty()) continue;
    stood.all *= side_stood.rows[rows[side]];
    stood.same_text *= side_stood.same_text[rows[side]];
  }
  return stood;
}

bool stands_for_rows_left_out(const MatchingPairs& pairs) {
  return !pairs.stood_for[0].rows.empty() || !pairs.stood_for[1].rows.empty();
}

// Finds the dropped pairs, those at no group start, whose text differs from
// the kept pair's, the first of their group, in some column, and counts
// the result rows dropped whose text differs from the kept one's: with rows
// left out as equivalent to earlier ones, those that each pair stands for,
// of another text than the pair's where the pair's is the kept text.
void find_merged_rows(const MatchingPairs& pairs, const BulkVector<uint32_t>& order,
                      const BulkVector<uint8_t>& group_start, MergedRows& merged) {
  auto value = [&](uint32_t pair, const ColumnSource& source) {
    const Relation& relation = source.from_left ? *pairs.left : *pairs.right;
    return relation.value(relation.cell_at(pairs.row_of(pair, source), source.position));
  };
  const std::less<const char*> earlier;
  auto keep = [&](const MergedRows::Merge& merge) {
    std::vector<MergedRows::Merge>& first = merged.first;
    // A value is named once, though many of the rows it gives may be dropped.
    for (const MergedRows::Merge& held : first)
      if (held.value == merge.value && held.column == merge.column) return;
    if (first.size() == MergedRows::kFirstKept) {
      if (!earlier(merge.value, first.back().value)) return;
      first.pop_back();
    }
    auto place = std::upper_bound(first.begin(), first.end(), merge,
                                  [&](const auto& a, const auto& b) { return earlier(a.value, b.value); });
    first.insert(place, merge);
  };
  const bool stands_for_more = stands_for_rows_left_out(pairs);
  auto other_text_stood_for = [&](uint32_t pair) {
    const RowsStoodFor stood = rows_stood_for(pairs, pair);
    return stood.all - stood.same_text;
  };
  size_t kept = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    if (group_start[i]) {
      kept = i;
      if (stands_for_more) merged.count += other_text_stood_for(order[i]);
      continue;
    }
    size_t column = 0;
    for (; column < pairs.sources.size(); ++column) {
      const ColumnSource& source = pairs.sources[column];
      const std::string_view kept_value = value(order[kept], source), dropped_value = value(order[i], source);
      if (kept_value == dropped_value) continue;
      if (merged.left_out && merged.left_out(kept_value, dropped_value)) break;
      const MergedRows::Merge merge{order[kept], order[i], column, dropped_value.data()};
      if (merged.each) merged.each(merge);
      keep(merge);
      merged.count += stands_for_more ? rows_stood_for(pairs, order[i]).all : 1;
      break;
    }
    if (column == pairs.sources.size() && stands_for_more) merged.count += other_text_stood_for(order[i]);
  }
}

// Counts the result rows of other text that the pairs of `order`, each
// kept, stand for (rows left out as equivalent to earlier ones).
void count_rows_stood_for(const MatchingPairs& pairs, const BulkVector<uint32_t>& order, MergedRows& merged) {
  for (const uint32_t pair : order) {
    const RowsStoodFor stood = rows_stood_for(pairs, pair);
    merged.count += stood.all - stood.same_text;
  }
}

// The kept pairs of `order` (in row order) under the marks of the group
// starts, after the merged rows are found, when asked for.
BulkVector<uint32_t> kept_pairs(const MatchingPairs& pairs, BulkVector<uint32_t>&& order,
                                const BulkVector<uint8_t>& group_start, size_t groups, MergedRows* merged, bool all) {
  if (all) return std::move(order);
  if (merged != nullptr && (groups < order.size() || stands_for_rows_left_out(pairs)))
    find_merged_rows(pairs, order, group_start, *merged);
  BulkVector<uint32_t> kept(groups);
  for (size_t i = 0, g = 0; g < groups; ++i)
    if (group_start[i]) kept[g++] = order[i];
  return kept;
}

// order_rows for a handful of pairs: a stable sort of whole rows, which
// costs a comparison of a few rows however wide they are. Ranking column
// by column would rank every column of a wide result whose few rows agree
// on most of them (a join of thousands of two-row tables).
BulkVector<uint32_t> order_few_rows(const MatchingPairs& pairs, MergedRows* merged, bool all) {
  auto compare_rows = [&](uint32_t a, uint32_t b) {
    for (const ColumnSource& source : pairs.rank_sources) {
      const Relation& relation = source.from_left ? *pairs.left : *pairs.right;
      const std::string_view x = relation.cell(pairs.row_of(a, source), source.position),
                             y = relation.cell(pairs.row_of(b, source), source.position);
      if (x == y) continue;  // most columns of such rows agree as text
      if (const int order = compare_values(x, y); order != 0) return order;
    }
    return 0;
  };
  BulkVector<uint32_t> order = identity_order(pairs.size());
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return compare_rows(a, b) < 0; });
  BulkVector<uint8_t> group_start(order.size());
  size_t groups = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    group_start[i] = i == 0 || compare_rows(order[i - 1], order[i]) != 0;
    groups += group_start[i];
  }
  return kept_pairs(pairs, std::move(order), group_start, groups, merged, all);
}

// Each pair's rank in the column `source`, gathered in generation order,
// which reads the relation's ranks nearly in order: refining then fetches
// one number per pair.
BulkVector<uint32_t> rank_of_pairs(const MatchingPairs& pairs, const ColumnSource& source) {
  const size_t n = pairs.size();
  const Relation& relation = source.from_left ? *pairs.left : *pairs.right;
  BulkVector<uint32_t> rank_of_pair;
  if (n <= relation.row_count / 2) {
    // Far fewer pairs than rows (most rows match nothing, or repeat an
    // earlier row): rank the pairs' own values instead of every row's.
    Relation values;
    values.columns = {relation.columns[source.position]};
    values.resize(relation.text, n);
    parallel_for(n, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
      for (size_t p = begin; p < end; ++p)
        values.set_cell(p, 0, relation.cell_at(pairs.row_of(static_cast<uint32_t>(p), source), source.position));
    });
    return rank_column(values, 0);
  }
  const BulkVector<uint32_t> ranks = rank_column(relation, source.position);
  rank_of_pair.resize(n);
  parallel_for(n, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
    for (size_t p = begin; p < end; ++p) rank_of_pair[p] = ranks[pairs.row_of(static_cast<uint32_t>(p), source)];
  });
  return rank_of_pair;
}

// Groups of pairs equivalent on the columns so far: `order` holds the pairs,
// each group in generation order, and a byte per position marks where
// groups start. A group is refined apart from the others, and marks only
// its own positions.
struct Groups {
  BulkVector<uint32_t> order;
  BulkVector<uint8_t> start;
  size_t count = 1;

  // The first group start in [from, limit), or limit.
  size_t next_start(size_t from, size_t limit) const {
    const void* found = from < limit ? std::memchr(start.data() + from, 1, limit - from) : nullptr;
    return found ? static_cast<size_t>(static_cast<const uint8_t*>(found) - start.data()) : limit;
  }
};

// One group of all the pairs, in generation order.
Groups one_group(size_t n) {
  Groups groups{identity_order(n), BulkVector<uint8_t>(n), 1};
  parallel_for(n, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
    std::fill(groups.start.data() + begin, groups.start.data() + end, 0);
  });
  groups.start[0] = 1;
  return groups;
}

// Splits each group by the pairs' ranks, stably. Groups are refined apart
// from each other: pieces of the positions, each cut at a group start, go to
// all threads; one large group is refined on all threads. `scratch` is
// working space, kept between calls.
void refine_groups(Groups& groups, const BulkVector<uint32_t>& rank_of_pair, std::vector<uint64_t>& scratch) {
  const size_t n = groups.order.size();
  auto refine = [&](size_t from, size_t to, std::vector<uint64_t>& space) {
    size_t made = 0;
    for (size_t begin = from; begin < to;) {
      const size_t end = groups.next_start(begin + 1, to);
      made += end - begin == 1
                  ? 1
                  : refine_group(groups.order, begin, end, rank_of_pair.data(), groups.start.data(), space);
      begin = end;
    }
    return made;
  };
  const size_t pieces = piece_count(groups.count, 1 << 10);
  std::vector<size_t> cut(pieces + 1, n);
  for (size_t k = 0; k < pieces; ++k) cut[k] = groups.next_start(piece_begin(n, pieces, k), n);
  if (pieces == 1 || cut[1] == n) {
    groups.count = refine(0, n, scratch);
    return;
  }
  std::vector<size_t> made(pieces);
  run_tasks(pieces, [&](size_t k) {
    std::vector<uint64_t> space;
    made[k] = refine(cut[k], cut[k + 1], space);
  });
  groups.count = 0;
  for (size_t count : made) groups.count += count;
}

// The ranks of the first columns to be ranked, packed into one 64-bit key
// per pair above the pair's number, while they fit: one sort of the keys
// then orders the pairs by all of those columns at once, reading each
// column's ranks in generation order, where refining by each column in turn
// would fetch every pair's rank from all over memory once per column
// (many-to-many at ten times the size: 9 million pairs, by `a`, then `b`,
// then `k`). Taken only while the columns so far leave groups of two pairs
// or more to split, so that no column is ranked that refining would not
// rank; a column alone is refined as before. Pairs too few for a thread
// of their own, or from relations that stay in the caches, are refined as
// before.
class PackedRanks {
 public:
  explicit PackedRanks(size_t n) : n_(n), pair_bits_(static_cast<unsigned>(std::bit_width(n - 1))) {}

  // Takes the ranks of the next column and returns true, or returns false
  // and takes nothing when they do not fit beside those taken.
  bool take(BulkVector<uint32_t>& ranks) {
    const uint32_t most = largest(ranks);
    const unsigned bits = static_cast<unsigned>(std::bit_width(most));
    if (columns_ == 0) {
      first_ = std::move(ranks);
    } else {
      if (bits_ + bits + pair_bits_ > 64) return false;
      if (columns_ == 1) {
        keys_.resize(n_);
        parallel_for(n_, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
          for (size_t p = begin; p < end; ++p) keys_[p] = uint64_t{first_[p]} << bits | ranks[p];
        });
        first_ = BulkVector<uint32_t>();
      } else {
        parallel_for(n_, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
          for (size_t p = begin; p < end; ++p) keys_[p] = keys_[p] << bits | ranks[p];
        });
      }
    }
    bits_ += bits;
    ++columns_;
    combinations_ = size_t{most} + 1 > n_ / combinations_ ? n_ : combinations_ * (size_t{most} + 1);
    leaves_groups_ = columns_ == 1 ? n_ / (size_t{most} + 1) >= kLargeGroups
                                   : combinations_ < n_ || (bits_ <= kCountedBits && distinct_keys() < n_);
    return true;
  }

  size_t columns() const { return columns_; }
  // Whether the columns taken leave a group of two pairs or more, as far as
  // is known: their ranks make fewer combinations than there are pairs, or,
  // when the keys are short, fewer of them are found (a column that follows
  // from an earlier one, such as a name from an id, adds no combination).
  // After the first column: whether it leaves large groups.
  bool leaves_groups() const { return leaves_groups_; }
  // The ranks of the one column taken.
  BulkVector<uint32_t> first_ranks() { return std::move(first_); }

  // The pairs in order of the columns taken (two or more), each group of
  // pairs equivalent on all of them in generation order.
  Groups sort() {
    parallel_for(n_, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
      for (size_t p = begin; p < end; ++p) keys_[p] = keys_[p] << pair_bits_ | p;
    });
    {
      BulkVector<uint64_t> buffer(n_);
      sort_packed_keys(keys_.data(), n_, buffer.data(), pair_bits_);
    }
    Groups groups{BulkVector<uint32_t>(n_), BulkVector<uint8_t>(n_), 0};
    const uint64_t number = (uint64_t{1} << pair_bits_) - 1;
    std::vector<size_t> starts(piece_count(n_, piece_size(1 << 16)), 0);
    parallel_for(n_, piece_size(1 << 16), [&](size_t begin, size_t end, size_t k) {
      for (size_t i = begin; i < end; ++i) {
        groups.order[i] = static_cast<uint32_t>(keys_[i] & number);
        groups.start[i] = i == 0 || (keys_[i] >> pair_bits_) != (keys_[i - 1] >> pair_bits_);
        starts[k] += groups.start[i];
      }
    });
    for (const size_t count : starts) groups.count += count;
    keys_ = BulkVector<uint64_t>();
    return groups;
  }

 private:
  uint32_t largest(const BulkVector<uint32_t>& ranks) const {
    std::vector<uint32_t> most(piece_count(n_, piece_size(1 << 16)), 0);
    parallel_for(n_, piece_size(1 << 16), [&](size_t begin, size_t end, size_t k) {
      for (size_t p = begin; p < end; ++p) most[k] = std::max(most[k], ranks[p]);
    });
    return *std::max_element(most.begin(), most.end());
  }

  // The first column is packed with the next only when its groups are this
  // large on average: refining smaller groups (text key: 10 pairs a city)
  // costs less than sorting every pair's key.
  static constexpr size_t kLargeGroups = 64;
  // The distinct keys, counted in a bitmap of all keys when they have at
  // most kCountedBits bits (2 MiB).
  static constexpr unsigned kCountedBits = 24;
  size_t distinct_keys() const {
    std::vector<uint64_t> seen(((size_t{1} << bits_) + 63) / 64, 0);
    for (size_t p = 0; p < n_; ++p) seen[keys_[p] >> 6] |= uint64_t{1} << (keys_[p] & 63);
    size_t distinct = 0;
    for (const uint64_t word : seen) distinct += static_cast<size_t>(std::popcount(word));
    return distinct;
  }

  size_t n_;
  unsigned pair_bits_, bits_ = 0;
  bool leaves_groups_ = true;
  size_t columns_ = 0;
  size_t combinations_ = 1;  // of the columns' ranks, or n_ when as many or more
  BulkVector<uint32_t> first_;
  BulkVector<uint64_t> keys_;
};

// The pairs in row order: of each run of equivalent rows the first
// generated, or when `all` every one, in generation order.
BulkVector<uint32_t> order_pairs(const MatchingPairs& pairs, MergedRows* merged, bool all) {
  const size_t n = pairs.size();
  if (n == 0) return BulkVector<uint32_t>();
  constexpr size_t kFewPairs = 8;
  if (n <= kFewPairs) return order_few_rows(pairs, merged, all);
  // Groups of pairs equivalent on the columns so far, refined one column at
  // a time while some group has two pairs or more. The groups are made once
  // the first column is ranked, which takes the most memory of the stage.
  Groups groups;
  bool grouped = false;
  std::vector<uint64_t> scratch;
  // The first columns' ranks, packed while they fit, then refined or sorted
  // into groups at the first column that does not fit or rises, or at the
  // end.
  PackedRanks packed(n);
  auto group_packed = [&] {
    if (grouped || packed.columns() == 0) return;
    grouped = true;
    if (packed.columns() > 1) {
      groups = packed.sort();
    } else {
      groups = one_group(n);
      refine_groups(groups, packed.first_ranks(), scratch);
    }
  };
  // Pairs of relations that stay in the caches (a product of two small
  // tables) are refined as before: their ranks are near at hand, and each
  // group of a first column from the left is a run of whole left rows.
  constexpr size_t kRowsThatStayInCache = size_t{1} << 14;
  const bool pack =
      n >= piece_size(1 << 16) && pairs.left->row_count + pairs.right->row_count > piece_size(kRowsThatStayInCache);
  for (size_t column = 0; column < pairs.sources.size() && groups.count < n; ++column) {
    const ColumnSource& source = pairs.rank_sources[column];
    // A column whose value rises from each pair to the next (such as a key
    // of the left relation, whose rows the pairs follow in order) splits
    // every group, which is in generation order, into single pairs as they
    // stand: the order is final, and every pair is kept.
    if (values_rise(pairs, source)) {
      group_packed();
      BulkVector<uint32_t> order = grouped ? std::move(groups.order) : identity_order(n);
      if (merged != nullptr && !all && stands_for_rows_left_out(pairs)) count_rows_stood_for(pairs, order, *merged);
      return order;
    }
    BulkVector<uint32_t> rank_of_pair = rank_of_pairs(pairs, source);
    if (!grouped && pack && packed.take(rank_of_pair)) {
      if (!packed.leaves_groups()) group_packed();
      continue;
    }
    group_packed();
    if (!grouped) {
      groups = one_group(n);
      grouped = true;
    }
    refine_groups(groups, rank_of_pair, scratch);
  }
  group_packed();
  // No column was ranked (there are none): the first pair gives the one row.
  if (!grouped) return all ? identity_order(n) : BulkVector<uint32_t>(1, 0);
  return kept_pairs(pairs, std::move(groups.order), groups.start, groups.count, merged, all);
}

}  // namespace

BulkVector<uint32_t> order_rows(const MatchingPairs& pairs, MergedRows* merged) {
  return order_pairs(pairs, merged, false);
}

BulkVector<uint32_t> order_all_rows(const MatchingPairs& pairs) { return order_pairs(pairs, nullptr, true); }

bool in_generation_order(const BulkVector<uint32_t>& rows, size_t pairs) {
  if (rows.size() != pairs) return false;
  std::atomic<bool> in_order{true};
  parallel_for(pairs, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
    for (size_t i = begin; i < end && in_order.load(std::memory_order_relaxed); ++i)
      if (rows[i] != i) in_order.store(false, std::memory_order_relaxed);
  });
  return in_order;
}

}  // namespace natjoin

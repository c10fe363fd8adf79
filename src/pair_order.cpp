// Orders the rows of a join result as repeated sorted insertion would, with
// radix sorts instead of insertions wherever the row order allows it.
//
// Why a sort can stand in for sort_hozzaad. The row order compares fields
// from the left; in each field the left value's kind decides: a quoted left
// value compares as bytes, any other as an integer (compare_values). Within
// one column:
//   - quoted against quoted is byte order, unquoted against unquoted is
//     integer order: each alone is a total preorder;
//   - a quoted q on the left against an unquoted n compares bytes, and the
//     first bytes differ (the quote against n's first byte), so q sorts first
//     iff n's first byte is above the quote (39), and last otherwise (also
//     when n is empty); an unquoted n on the left against q compares n's
//     integer with 0 (q reads as 0).
// So the pair (q, n) is consistent, q first both ways or n first both ways,
// iff n is positive and starts with a byte above 39, or n is negative and
// starts with a byte below 39 (whitespace before its sign). Call such an n
// "placeable". If every unquoted value of a column is placeable, the column
// orders as: negative numbers, then the quoted values as bytes, then the
// positive numbers. This agrees with integer order among the unquoted values
// (negatives before positives) and with byte order among the quoted ones, so
// it is a total preorder in which two values are equivalent exactly when
// compare_values gives 0 both ways. A column that is all quoted or all
// unquoted qualifies too. A column with a quoted value and an unplaceable one
// (an empty value, a zero, a text without digits, a plain negative number)
// does not: there the order can be cyclic. Whether a column qualifies is
// decided over all values of its source column, a superset of the values
// that the pairs use: what holds for the superset holds for the pairs. (A
// column that both relations hold is ranked on the smaller one: the pairs
// use only values that both hold.)
//
// Let j be the first column that does not qualify (j = width if every one
// does; the columns after the first whose prefix already tells every row
// apart need not be looked at). Columns 0..j-1 combine into a total preorder P; rows equivalent
// under P form a group, and the list that sort_hozzaad keeps is always sorted
// by group: every comparison of rows from different groups is decided by P.
// A new row x of group G therefore lands next to G's rows, and only
// comparisons with G's rows (on columns j onward) are undecided. Reading
// sort_hozzaad's three checks with this in mind:
//   - G's rows are followed by another group's rows: the checks examine, in
//     order, x < first of G, the adjacent pairs within G, last of G < x;
//   - G's rows come last but not first: last of G < x, x < first of G, pairs;
//   - G's rows are the whole list: x < first, last < x, pairs;
//   - G has no rows yet: x is inserted where its group belongs.
// With j = width every check within G fails, so each group keeps its first
// generated row: a stable sort that keeps the first of each run. Otherwise
// each group replays the insertions of its own rows, in generation order,
// knowing for each one whether rows of an earlier or a later group had been
// inserted before it.
#include "pair_order.h"

#include <algorithm>
#include <limits>

#include "hashing.h"
#include "values.h"

namespace natjoin {

namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

struct KeyedItem {
  uint64_t key;
  uint32_t item;
};

// Sorts by key, stably: least significant byte first, skipping the bytes
// that all keys share.
void radix_sort(BulkVector<KeyedItem>& items) {
  std::vector<size_t> counts(8 * 256, 0);
  for (const KeyedItem& x : items)
    for (int byte = 0; byte < 8; ++byte) ++counts[byte * 256 + ((x.key >> (8 * byte)) & 255)];
  BulkVector<KeyedItem> buffer;
  for (int byte = 0; byte < 8; ++byte) {
    size_t* count = counts.data() + byte * 256;
    if (items.empty() || count[(items[0].key >> (8 * byte)) & 255] == items.size()) continue;
    if (buffer.empty()) buffer.resize(items.size());
    size_t offset = 0;
    for (int digit = 0; digit < 256; ++digit) {
      size_t here = count[digit];
      count[digit] = offset;
      offset += here;
    }
    for (const KeyedItem& x : items) buffer[count[(x.key >> (8 * byte)) & 255]++] = x;
    items.swap(buffer);
  }
}

// The dense rank of each row's value in one column of a relation: equivalent
// values share a rank, and ranks ascend with the column's order.
struct ColumnRanks {
  bool ordered = false;  // false: the column mixes kinds inconsistently
  BulkVector<uint32_t> rank_of_row;
};

bool placeable_among_quoted(std::string_view value, const IntegerText& number) {
  if (value.empty() || number.digits.empty()) return false;
  unsigned char first = static_cast<unsigned char>(value[0]);
  return number.negative ? first < '\'' : first > '\'';
}

// A value of at most 18 digits, read as an integer.
int64_t small_integer(std::string_view value) {
  IntegerText number = read_integer(value);
  int64_t magnitude = 0;
  for (char digit : number.digits) magnitude = magnitude * 10 + (digit - '0');
  return number.negative ? -magnitude : magnitude;
}

// Ranks a column of integers of at most 18 digits, which lie in [low, high].
void rank_small_integers(const Relation& relation, size_t column, int64_t low, int64_t high, ColumnRanks& ranks) {
  const size_t n = relation.row_count;
  auto offset_of = [&](size_t row) {
    return static_cast<uint64_t>(small_integer(relation.cell(row, column))) - static_cast<uint64_t>(low);
  };
  const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
  if (span <= 4 * static_cast<uint64_t>(n) + 1024) {
    // A dense range: mark the values present, then count them.
    BulkVector<uint32_t> rank_of_offset(span + 1, 0);
    for (size_t row = 0; row < n; ++row) {
      uint64_t offset = offset_of(row);
      ranks.rank_of_row[row] = static_cast<uint32_t>(offset);
      rank_of_offset[offset] = 1;
    }
    uint32_t distinct = 0;
    for (uint32_t& slot : rank_of_offset) {
      uint32_t present = slot;
      slot = distinct;
      distinct += present;
    }
    for (uint32_t& rank : ranks.rank_of_row) rank = rank_of_offset[rank];
    return;
  }
  BulkVector<KeyedItem> items(n);
  for (uint32_t row = 0; row < n; ++row) items[row] = {offset_of(row), row};
  radix_sort(items);
  uint32_t rank = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && items[i].key != items[i - 1].key) ++rank;
    ranks.rank_of_row[items[i].item] = rank;
  }
}

// Ranks any other qualifying column: distinct texts are found by hashing,
// sorted with the exact comparison, then ranked.
void rank_texts(const Relation& relation, size_t column, bool all_quoted, ColumnRanks& ranks) {
  std::vector<std::string_view> distinct;
  BulkVector<uint32_t> id_of_row(relation.row_count);
  {
    const size_t capacity = hash_capacity(relation.row_count);
    BulkVector<uint32_t> slots(capacity, kNone);
    for (uint32_t row = 0; row < relation.row_count; ++row) {
      std::string_view value = relation.cell(row, column);
      for (size_t i = hash_bytes(value) & (capacity - 1);; i = (i + 1) & (capacity - 1)) {
        if (slots[i] == kNone) {
          slots[i] = static_cast<uint32_t>(distinct.size());
          distinct.push_back(value);
        }
        if (distinct[slots[i]] == value) {
          id_of_row[row] = slots[i];
          break;
        }
      }
    }
  }
  std::vector<uint32_t> by_order(distinct.size());
  for (uint32_t id = 0; id < by_order.size(); ++id) by_order[id] = id;
  auto compare = [&](uint32_t a, uint32_t b) {
    return all_quoted ? compare_bytes(distinct[a], distinct[b]) : compare_values(distinct[a], distinct[b]);
  };
  std::sort(by_order.begin(), by_order.end(), [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
  std::vector<uint32_t> rank_of_id(distinct.size());
  uint32_t rank = 0;
  for (size_t i = 0; i < by_order.size(); ++i) {
    if (i > 0 && compare(by_order[i - 1], by_order[i]) != 0) ++rank;
    rank_of_id[by_order[i]] = rank;
  }
  for (uint32_t row = 0; row < relation.row_count; ++row) ranks.rank_of_row[row] = rank_of_id[id_of_row[row]];
}

ColumnRanks rank_column(const Relation& relation, size_t column) {
  bool quoted = false, unquoted = false, all_small = true, all_placeable = true;
  int64_t low = std::numeric_limits<int64_t>::max(), high = std::numeric_limits<int64_t>::min();
  for (size_t row = 0; row < relation.row_count; ++row) {
    std::string_view value = relation.cell(row, column);
    if (is_quoted(value)) {
      quoted = true;
      continue;
    }
    unquoted = true;
    IntegerText number = read_integer(value);
    all_placeable = all_placeable && placeable_among_quoted(value, number);
    if (number.digits.size() > 18) {
      all_small = false;
    } else if (all_small) {
      int64_t n = small_integer(value);
      low = std::min(low, n);
      high = std::max(high, n);
    }
  }
  ColumnRanks ranks;
  if (quoted && unquoted && !all_placeable) return ranks;
  ranks.ordered = true;
  ranks.rank_of_row.resize(relation.row_count);
  if (unquoted && !quoted && all_small) {
    rank_small_integers(relation, column, low, high, ranks);
  } else {
    rank_texts(relation, column, !unquoted, ranks);
  }
  return ranks;
}

// Replays sort_hozzaad within one group of rows that agree on the ordered
// prefix, comparing columns from the first unordered one; see the top.
class GroupReplay {
 public:
  GroupReplay(const Pairs& pairs, size_t first_unordered) : pairs_(pairs), first_(first_unordered) {}

  void insert(std::vector<uint32_t>& list, uint32_t x, bool earlier_group_present, bool later_group_present) const {
    if (list.empty()) {
      list.push_back(x);
    } else if (later_group_present) {
      try_front(list, x) || try_between(list, x) || try_back(list, x);
    } else if (earlier_group_present) {
      try_back(list, x) || try_front(list, x) || try_between(list, x);
    } else {
      try_front(list, x) || try_back(list, x) || try_between(list, x);
    }
  }

 private:
  bool less(uint32_t a, uint32_t b) const {
    for (size_t c = first_; c < pairs_.sources.size(); ++c) {
      int result = compare_values(pairs_.value(a, c), pairs_.value(b, c));
      if (result != 0) return result < 0;
    }
    return false;
  }
  bool try_front(std::vector<uint32_t>& list, uint32_t x) const {
    if (!less(x, list.front())) return false;
    list.insert(list.begin(), x);
    return true;
  }
  bool try_back(std::vector<uint32_t>& list, uint32_t x) const {
    if (!less(list.back(), x)) return false;
    list.push_back(x);
    return true;
  }
  bool try_between(std::vector<uint32_t>& list, uint32_t x) const {
    for (size_t i = 1; i < list.size(); ++i) {
      if (less(list[i - 1], x) && less(x, list[i])) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), x);
        return true;
      }
    }
    return false;
  }

  const Pairs& pairs_;
  size_t first_;
};

// Sorts order[begin, end), which is in generation order, by the rank that
// `rank_of` gives each pair, keeping generation order among equal ranks, and
// appends to `starts` the start of each run of equal ranks. `scratch` is
// working space, kept between calls.
template <typename RankOf>
void refine_group(BulkVector<uint32_t>& order, size_t begin, size_t end, RankOf&& rank_of, BulkVector<uint32_t>& starts,
                  std::vector<uint64_t>& scratch) {
  const size_t size = end - begin;
  uint32_t low = rank_of(order[begin]), high = low;
  for (size_t i = begin + 1; i < end; ++i) {
    uint32_t rank = rank_of(order[i]);
    low = std::min(low, rank);
    high = std::max(high, rank);
  }
  if (low == high) {
    starts.push_back(static_cast<uint32_t>(begin));
    return;
  }
  if (size >= (size_t{1} << 16) && high - low < 2 * size) {
    // Counting sort over the range of ranks.
    std::vector<uint32_t> counts(high - low + 2, 0);
    for (size_t i = begin; i < end; ++i) ++counts[rank_of(order[i]) - low + 1];
    for (size_t r = 1; r < counts.size(); ++r) {
      if (counts[r] > 0) starts.push_back(static_cast<uint32_t>(begin + counts[r - 1]));
      counts[r] += counts[r - 1];
    }
    BulkVector<uint32_t> sorted(size);
    for (size_t i = begin; i < end; ++i) sorted[counts[rank_of(order[i]) - low]++] = order[i];
    std::copy(sorted.begin(), sorted.end(), order.begin() + static_cast<std::ptrdiff_t>(begin));
    return;
  }
  if (size >= (size_t{1} << 16)) {
    BulkVector<KeyedItem> items(size);
    for (size_t i = 0; i < size; ++i) items[i] = {rank_of(order[begin + i]), order[begin + i]};
    radix_sort(items);
    for (size_t i = 0; i < size; ++i) {
      if (i == 0 || items[i].key != items[i - 1].key) starts.push_back(static_cast<uint32_t>(begin + i));
      order[begin + i] = items[i].item;
    }
    return;
  }
  // Small groups: sort (rank, pair) keys, which keeps generation order.
  uint64_t* keys = scratch.data();
  if (scratch.size() < size) {
    scratch.resize(size);
    keys = scratch.data();
  }
  for (size_t i = 0; i < size; ++i) keys[i] = (uint64_t{rank_of(order[begin + i])} << 32) | order[begin + i];
  if (size <= 16) {
    for (size_t i = 1; i < size; ++i)
      for (size_t j = i; j > 0 && keys[j] < keys[j - 1]; --j) std::swap(keys[j], keys[j - 1]);
  } else {
    std::sort(keys, keys + size);
  }
  for (size_t i = 0; i < size; ++i) {
    if (i == 0 || (keys[i] >> 32) != (keys[i - 1] >> 32)) starts.push_back(static_cast<uint32_t>(begin + i));
    order[begin + i] = static_cast<uint32_t>(keys[i]);
  }
}

}  // namespace

std::optional<BulkVector<uint32_t>> ordered_survivors(const Pairs& pairs) {
  const size_t n = pairs.size();
  const size_t width = pairs.sources.size();
  if (n == 0) return BulkVector<uint32_t>();

  // Groups of pairs equivalent on the columns so far, refined one ordered
  // column at a time; a column is ranked only while some group has two
  // pairs or more (or, when identical pairs were left out, to learn whether
  // every column orders consistently). Each group stays in generation order.
  BulkVector<uint32_t> order(n);
  for (uint32_t p = 0; p < n; ++p) order[p] = p;
  BulkVector<uint32_t> starts{0}, refined;
  std::vector<uint64_t> scratch;
  size_t first_unordered = 0;
  for (; first_unordered < width && (starts.size() < n || pairs.identical_pairs_left_out); ++first_unordered) {
    const Source& source = pairs.rank_sources[first_unordered];
    ColumnRanks ranks = rank_column(source.from_left ? *pairs.left : *pairs.right, source.position);
    if (!ranks.ordered) break;
    auto rank_of = [&](uint32_t pair) { return ranks.rank_of_row[pairs.row_of(pair, source)]; };
    refined.clear();
    for (size_t g = 0; g < starts.size(); ++g) {
      size_t begin = starts[g], end = g + 1 < starts.size() ? starts[g + 1] : n;
      if (end - begin == 1) {
        refined.push_back(static_cast<uint32_t>(begin));
      } else {
        refine_group(order, begin, end, rank_of, refined, scratch);
      }
    }
    starts.swap(refined);
  }
  // Left-out pairs would be equivalent to the pair before them: harmless
  // when the order is consistent, as the first of equivalent rows stays.
  if (first_unordered < width && pairs.identical_pairs_left_out) return std::nullopt;
  const size_t groups = starts.size();
  starts.push_back(static_cast<uint32_t>(n));

  BulkVector<uint32_t> survivors;
  if (first_unordered == width || groups == n) {
    survivors.resize(groups);
    for (size_t g = 0; g < groups; ++g) survivors[g] = order[starts[g]];
    return survivors;
  }

  // A group's first pair was generated before its others; the earliest first
  // pair among the groups before, and after, each group tells whether rows of
  // such groups were in the list when a given pair was inserted.
  std::vector<uint32_t> earliest_before(groups, kNone), earliest_after(groups, kNone);
  for (size_t g = 1; g < groups; ++g) earliest_before[g] = std::min(earliest_before[g - 1], order[starts[g - 1]]);
  for (size_t g = groups - 1; g-- > 0;) earliest_after[g] = std::min(earliest_after[g + 1], order[starts[g + 1]]);

  GroupReplay replay(pairs, first_unordered);
  std::vector<uint32_t> list;
  for (size_t g = 0; g < groups; ++g) {
    list.clear();
    for (size_t i = starts[g]; i < starts[g + 1]; ++i) {
      uint32_t x = order[i];
      replay.insert(list, x, earliest_before[g] < x, earliest_after[g] < x);
    }
    survivors.insert(survivors.end(), list.begin(), list.end());
  }
  return survivors;
}

}  // namespace natjoin

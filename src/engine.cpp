// The fast engine: hash join on the shared columns, then one sort of the
// matching pairs that reproduces, exactly, the table that inserting every
// pair in turn with sort_hozzaad would build.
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
// does not: there the order can be cyclic.
//
// Let j be the first column that does not qualify (j = width if none does
// not). Columns 0..j-1 combine into a total preorder P; rows equivalent under
// P form a group, and the list that sort_hozzaad keeps is always sorted by
// group: every comparison of rows from different groups is decided by P. A
// new row x of group G therefore lands next to G's rows, and only comparisons
// with G's rows (on columns j onward) are undecided. Reading sort_hozzaad's
// three checks with this in mind:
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
#include "engine.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "values.h"

namespace natjoin {

namespace {

constexpr uint32_t kNoRow = std::numeric_limits<uint32_t>::max();

inline uint64_t mix(uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  return x;
}

uint64_t hash_bytes(std::string_view text) {
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ text.size();
  const char* p = text.data();
  size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = mix(h ^ word);
  }
  if (n > 0) {
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = mix(h ^ word ^ 0xff);
  }
  return h;
}

int compare_bytes(std::string_view left, std::string_view right) {
  size_t common = std::min(left.size(), right.size());
  int c = common == 0 ? 0 : std::memcmp(left.data(), right.data(), common);
  if (c != 0) return c;
  return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
}

// Where a result column takes its value from.
struct Source {
  bool from_left;
  size_t position;
};

// The matching pairs of a join, in generation order, and their values.
struct Pairs {
  const Relation& left;
  const Relation& right;
  std::vector<Source> sources;
  std::vector<uint32_t> left_rows, right_rows;

  size_t size() const { return left_rows.size(); }
  std::string_view value(uint32_t pair, size_t column) const {
    const Source& s = sources[column];
    return s.from_left ? left.cell(left_rows[pair], s.position) : right.cell(right_rows[pair], s.position);
  }
};

void add_pair(Pairs& pairs, size_t l, size_t r) {
  if (pairs.left_rows.size() >= kNoRow) throw Error("the join has more than 4294967294 matching pairs of rows");
  pairs.left_rows.push_back(static_cast<uint32_t>(l));
  pairs.right_rows.push_back(static_cast<uint32_t>(r));
}

// Collects every pair of rows that agree, as text, on the shared columns:
// left rows in order, and for each the right rows in order.
void find_matching_pairs(Pairs& pairs, const std::vector<Source>& left_shared,
                         const std::vector<Source>& right_shared) {
  const Relation& left = pairs.left;
  const Relation& right = pairs.right;
  if (left_shared.empty()) {
    pairs.left_rows.reserve(left.row_count * right.row_count);
    pairs.right_rows.reserve(left.row_count * right.row_count);
    for (size_t l = 0; l < left.row_count; ++l)
      for (size_t r = 0; r < right.row_count; ++r) add_pair(pairs, l, r);
    return;
  }
  auto key_hash = [](const Relation& relation, size_t row, const std::vector<Source>& shared) {
    uint64_t h = 0;
    for (const Source& s : shared) h = mix(h + hash_bytes(relation.cell(row, s.position)));
    return h;
  };
  auto same_key = [&](size_t l, size_t r) {
    for (size_t k = 0; k < left_shared.size(); ++k)
      if (left.cell(l, left_shared[k].position) != right.cell(r, right_shared[k].position)) return false;
    return true;
  };
  auto same_right_key = [&](size_t a, size_t b) {
    for (const Source& s : right_shared)
      if (right.cell(a, s.position) != right.cell(b, s.position)) return false;
    return true;
  };

  // Open addressing: each slot holds one key's hash and the first right row
  // of that key; next_row chains the key's further rows in right order.
  struct Slot {
    uint64_t hash;
    uint32_t first;
  };
  size_t capacity = 16;
  while (capacity < 2 * right.row_count) capacity *= 2;
  std::vector<Slot> slots(capacity, Slot{0, kNoRow});
  std::vector<uint32_t> next_row(right.row_count, kNoRow);
  const size_t mask = capacity - 1;
  for (size_t r = right.row_count; r-- > 0;) {
    uint64_t h = key_hash(right, r, right_shared);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (slot.first == kNoRow) {
        slot = Slot{h, static_cast<uint32_t>(r)};
        break;
      }
      if (slot.hash == h && same_right_key(slot.first, r)) {
        next_row[r] = slot.first;
        slot.first = static_cast<uint32_t>(r);
        break;
      }
    }
  }
  for (size_t l = 0; l < left.row_count; ++l) {
    uint64_t h = key_hash(left, l, left_shared);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.first == kNoRow) break;
      if (slot.hash == h && same_key(l, slot.first)) {
        for (uint32_t r = slot.first; r != kNoRow; r = next_row[r]) add_pair(pairs, l, r);
        break;
      }
    }
  }
}

// How the sort compares one column.
enum class ColumnOrder {
  kInteger,   // all unquoted, each fits int64: compare `numbers`
  kText,      // all quoted: compare bytes
  kExact,     // qualifies, but needs compare_values (long numbers, or mixed)
  kUnordered  // mixes quoted values with unplaceable ones
};

struct ColumnKeys {
  ColumnOrder order = ColumnOrder::kText;
  std::vector<int64_t> numbers;
  std::vector<std::string_view> texts;
};

bool placeable_among_quoted(std::string_view value, const IntegerText& number) {
  if (value.empty() || number.digits.empty()) return false;
  unsigned char first = static_cast<unsigned char>(value[0]);
  return number.negative ? first < '\'' : first > '\'';
}

ColumnKeys column_keys(const Pairs& pairs, size_t column) {
  bool quoted = false, unquoted = false, all_fit = true, all_placeable = true;
  for (uint32_t p = 0; p < pairs.size(); ++p) {
    std::string_view value = pairs.value(p, column);
    if (is_quoted(value)) {
      quoted = true;
    } else {
      unquoted = true;
      IntegerText number = read_integer(value);
      all_fit = all_fit && number.digits.size() <= 18;
      all_placeable = all_placeable && placeable_among_quoted(value, number);
    }
  }
  ColumnKeys keys;
  if (quoted && unquoted) {
    keys.order = all_placeable ? ColumnOrder::kExact : ColumnOrder::kUnordered;
  } else if (unquoted) {
    keys.order = all_fit ? ColumnOrder::kInteger : ColumnOrder::kExact;
  }
  if (keys.order == ColumnOrder::kUnordered) return keys;
  if (keys.order == ColumnOrder::kInteger) {
    keys.numbers.resize(pairs.size());
    for (uint32_t p = 0; p < pairs.size(); ++p) {
      IntegerText number = read_integer(pairs.value(p, column));
      int64_t n = 0;
      for (char digit : number.digits) n = n * 10 + (digit - '0');
      keys.numbers[p] = number.negative ? -n : n;
    }
  } else {
    keys.texts.resize(pairs.size());
    for (uint32_t p = 0; p < pairs.size(); ++p) keys.texts[p] = pairs.value(p, column);
  }
  return keys;
}

int compare_keys(const ColumnKeys& keys, uint32_t a, uint32_t b) {
  switch (keys.order) {
    case ColumnOrder::kInteger:
      return keys.numbers[a] < keys.numbers[b] ? -1 : (keys.numbers[a] > keys.numbers[b] ? 1 : 0);
    case ColumnOrder::kText:
      return compare_bytes(keys.texts[a], keys.texts[b]);
    default:
      return compare_values(keys.texts[a], keys.texts[b]);
  }
}

// Replays sort_hozzaad within one group of rows that agree on the ordered
// prefix, `members` in generation order; see the comment at the top.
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

// The pairs that sort_hozzaad would keep, in the order it would keep them.
std::vector<uint32_t> ordered_survivors(const Pairs& pairs) {
  const size_t width = pairs.sources.size();
  std::vector<ColumnKeys> keys;
  size_t first_unordered = 0;
  for (; first_unordered < width; ++first_unordered) {
    ColumnKeys column = column_keys(pairs, first_unordered);
    if (column.order == ColumnOrder::kUnordered) break;
    keys.push_back(std::move(column));
  }
  auto compare_prefix = [&](uint32_t a, uint32_t b) {
    for (const ColumnKeys& column : keys) {
      int c = compare_keys(column, a, b);
      if (c != 0) return c;
    }
    return 0;
  };

  std::vector<uint32_t> order(pairs.size());
  for (uint32_t p = 0; p < order.size(); ++p) order[p] = p;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    int c = compare_prefix(a, b);
    return c != 0 ? c < 0 : a < b;
  });

  // Groups: runs of `order` that agree on the prefix, each in generation order.
  std::vector<size_t> group_starts;
  for (size_t i = 0; i < order.size(); ++i)
    if (i == 0 || compare_prefix(order[i - 1], order[i]) != 0) group_starts.push_back(i);
  group_starts.push_back(order.size());
  const size_t groups = group_starts.size() - 1;

  std::vector<uint32_t> survivors;
  if (first_unordered == width) {
    for (size_t g = 0; g < groups; ++g) survivors.push_back(order[group_starts[g]]);
    return survivors;
  }

  // A group's first pair was generated before any other of its pairs; the
  // earliest first pair among the groups before and after each group tells
  // whether such rows were in the list when a given pair was inserted.
  std::vector<uint32_t> earliest_before(groups, kNoRow), earliest_after(groups, kNoRow);
  for (size_t g = 1; g < groups; ++g)
    earliest_before[g] = std::min(earliest_before[g - 1], order[group_starts[g - 1]]);
  for (size_t g = groups - 1; g-- > 0;) earliest_after[g] = std::min(earliest_after[g + 1], order[group_starts[g + 1]]);

  GroupReplay replay(pairs, first_unordered);
  std::vector<uint32_t> list;
  for (size_t g = 0; g < groups; ++g) {
    list.clear();
    for (size_t i = group_starts[g]; i < group_starts[g + 1]; ++i) {
      uint32_t x = order[i];
      replay.insert(list, x, earliest_before[g] < x, earliest_after[g] < x);
    }
    survivors.insert(survivors.end(), list.begin(), list.end());
  }
  return survivors;
}

// The columns of a join result: the union by name, in name order, each name
// represented by its first column in left-then-right order.
std::vector<std::shared_ptr<const Attributum>> result_columns(const Relation& left, const Relation& right) {
  std::vector<std::shared_ptr<const Attributum>> columns = left.columns;
  columns.insert(columns.end(), right.columns.begin(), right.columns.end());
  std::stable_sort(columns.begin(), columns.end(), [](const auto& a, const auto& b) { return *a < *b; });
  columns.erase(std::unique(columns.begin(), columns.end(), [](const auto& a, const auto& b) { return *a == *b; }),
                columns.end());
  return columns;
}

// Finds a column by name; returns its position or `npos`.
std::unordered_map<std::string_view, size_t> positions_by_name(const Relation& relation) {
  std::unordered_map<std::string_view, size_t> positions;
  for (size_t c = 0; c < relation.width(); ++c) positions.emplace(relation.columns[c]->name, c);
  return positions;
}

}  // namespace

Relation relation_of(const StoredTable& table) {
  Relation relation;
  std::unordered_set<std::string_view> seen;
  std::vector<size_t> column_at;  // per schema position: its column, or width for a repeated name
  const auto& attributes = table.schema.attributes;
  for (const auto& attribute : attributes) {
    if (seen.insert(attribute->name).second) {
      column_at.push_back(relation.columns.size());
      relation.columns.push_back(attribute);
    } else {
      column_at.push_back(std::numeric_limits<size_t>::max());
    }
  }
  const size_t width = relation.width();
  relation.row_count = table.row_lines.size();
  relation.cells.resize(relation.row_count * width);
  for (size_t row = 0; row < relation.row_count; ++row) {
    std::string_view* cells = relation.cells.data() + row * width;
    size_t position = 0;
    for_each_value(table.row_lines[row], [&](std::string_view value) {
      if (position < column_at.size() && column_at[position] < width) cells[column_at[position]] = value;
      ++position;
    });
  }
  return relation;
}

Relation natural_join(const Relation& left, const Relation& right) {
  Relation result;
  result.columns = result_columns(left, right);
  auto left_positions = positions_by_name(left);
  auto right_positions = positions_by_name(right);

  Pairs pairs{left, right, {}, {}, {}};
  std::vector<Source> left_shared, right_shared;
  for (const auto& column : result.columns) {
    auto in_left = left_positions.find(column->name);
    auto in_right = right_positions.find(column->name);
    if (in_left != left_positions.end()) {
      pairs.sources.push_back({true, in_left->second});
      if (in_right != right_positions.end()) {
        left_shared.push_back({true, in_left->second});
        right_shared.push_back({false, in_right->second});
      }
    } else {
      pairs.sources.push_back({false, in_right->second});
    }
  }
  find_matching_pairs(pairs, left_shared, right_shared);

  std::vector<uint32_t> survivors = ordered_survivors(pairs);
  const size_t width = result.width();
  result.row_count = survivors.size();
  result.cells.resize(result.row_count * width);
  for (size_t row = 0; row < survivors.size(); ++row)
    for (size_t c = 0; c < width; ++c) result.cells[row * width + c] = pairs.value(survivors[row], c);
  return result;
}

namespace {

Relation evaluate_join(const Join_kifejezes& expression, const std::vector<StoredTable>& tables) {
  std::unordered_map<std::string_view, size_t> first_by_name;
  for (size_t t = 0; t < tables.size(); ++t) first_by_name.emplace(tables[t].schema.name, t);
  std::vector<const StoredTable*> named;
  for (const auto& name : expression.table_names) {
    auto found = first_by_name.find(name);
    if (found != first_by_name.end()) named.push_back(&tables[found->second]);
  }
  if (named.empty()) return Relation{};
  if (named.size() == 1) {
    Relation only = relation_of(*named[0]);
    return natural_join(only, only);
  }
  // Nested to the right, innermost first, as a loop.
  Relation result = natural_join(relation_of(*named[named.size() - 2]), relation_of(*named.back()));
  for (size_t i = named.size() - 2; i-- > 0;) result = natural_join(relation_of(*named[i]), result);
  return result;
}

// Collects output text and hands it on in large pieces.
class OutputBuffer {
 public:
  explicit OutputBuffer(const std::function<void(std::string_view)>& sink) : sink_(sink) {
    buffer_.reserve(kFlushSize + 4096);
  }
  void put(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kFlushSize) flush();
  }
  void put(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= kFlushSize) flush();
  }
  void flush() {
    if (!buffer_.empty()) sink_(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr size_t kFlushSize = 1 << 20;
  const std::function<void(std::string_view)>& sink_;
  std::string buffer_;
};

template <typename T>
std::string printed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

Evaluation evaluate(std::string_view input, const std::string& source_name) {
  LineReader reader(input, source_name);
  Evaluation evaluation{read_join_line(reader), {}, {}};
  auto& tables = evaluation.tables;
  read_table_blocks(
      reader,
      [&](std::string_view line) {
        tables.push_back(StoredTable{reader.located([&] { return Sema(std::string(line)); }), {}});
      },
      [&](std::string_view line) { tables.back().row_lines.push_back(line); });
  evaluation.result = evaluate_join(evaluation.expression, tables);
  return evaluation;
}

void write_output(const Evaluation& evaluation, const std::function<void(std::string_view)>& sink) {
  OutputBuffer out(sink);
  out.put(printed(evaluation.expression));
  out.put("\n\n");
  for (size_t t = 0; t < evaluation.tables.size(); ++t) {
    const StoredTable& table = evaluation.tables[t];
    if (t > 0) out.put('\n');
    out.put(printed(table.schema));
    for (std::string_view line : table.row_lines) {
      bool first = true;
      for_each_value(line, [&](std::string_view value) {
        if (!first) out.put(',');
        first = false;
        out.put(value);
      });
      out.put('\n');
    }
  }
  out.put('\n');
  Sema result_schema;
  result_schema.name = "result";
  result_schema.attributes = evaluation.result.columns;
  out.put(printed(result_schema));
  const Relation& result = evaluation.result;
  for (size_t row = 0; row < result.row_count; ++row) {
    for (size_t c = 0; c < result.width(); ++c) {
      if (c > 0) out.put(',');
      out.put(result.cell(row, c));
    }
    out.put('\n');
  }
  out.flush();
}

std::string engine_output(std::string_view input, const std::string& source_name) {
  std::string text;
  write_output(evaluate(input, source_name), [&](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace natjoin

// The fast engine: the hash join that finds the matching pairs of rows, the
// evaluation of a whole join expression, and the writing of the output.
#include "engine.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <unordered_map>

#include "hashing.h"
#include "slips.h"
#include "values.h"

namespace natjoin {

namespace {

constexpr uint32_t kNoRow = std::numeric_limits<uint32_t>::max();

[[noreturn]] void too_many_pairs() { throw Error("the join has more than 4294967294 matching pairs of rows"); }

void add_pair(Pairs& pairs, size_t l, size_t r) {
  if (pairs.left_rows.size() >= kNoRow) too_many_pairs();
  pairs.left_rows.push_back(static_cast<uint32_t>(l));
  pairs.right_rows.push_back(static_cast<uint32_t>(r));
}

// Which pairs give rows that an earlier pair gives already, and are left
// out: sorted insertion would drop them, as it keeps the first of equivalent
// rows.
struct Repeats {
  bool of_left_row = false;  // the right relation adds no column: a left row's later pairs
  bool of_key = false;       // the left relation adds no column: a key's later left rows
};

// Collects every pair of rows that agree, as text, on the shared columns:
// left rows in order, and for each the right rows in order; less the
// `repeats`.
void find_matching_pairs(Pairs& pairs, const std::vector<Source>& left_shared, const std::vector<Source>& right_shared,
                         Repeats repeats) {
  const Relation& left = *pairs.left;
  const Relation& right = *pairs.right;
  if (left_shared.empty()) {
    // Every pair matches (all left rows share the empty key): refuse at once
    // a product that cannot be numbered.
    const size_t left_rows = repeats.of_key ? std::min<size_t>(left.row_count, 1) : left.row_count;
    const size_t right_rows = repeats.of_left_row ? std::min<size_t>(right.row_count, 1) : right.row_count;
    if (right_rows > 0 && left_rows >= kNoRow / right_rows) too_many_pairs();
    pairs.left_rows.reserve(left_rows * right_rows);
    pairs.right_rows.reserve(left_rows * right_rows);
    for (size_t l = 0; l < left_rows; ++l)
      for (size_t r = 0; r < right_rows; ++r) add_pair(pairs, l, r);
    return;
  }
  auto key_hash = [](const Relation& relation, size_t row, const std::vector<Source>& shared) {
    uint64_t h = 0;
    for (const Source& s : shared) h = mix_bits(h + hash_bytes(relation.cell(row, s.position)));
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
    uint32_t hash_tag;  // the high half of the key's hash
    uint32_t first;
  };
  const size_t capacity = hash_capacity(right.row_count);
  BulkVector<Slot> slots(capacity, Slot{0, kNoRow});
  BulkVector<uint32_t> next_row(right.row_count, kNoRow);
  const size_t mask = capacity - 1;
  for (size_t r = right.row_count; r-- > 0;) {
    uint64_t h = key_hash(right, r, right_shared);
    const uint32_t tag = static_cast<uint32_t>(h >> 32);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (slot.first == kNoRow) {
        slot = Slot{tag, static_cast<uint32_t>(r)};
        break;
      }
      if (slot.hash_tag == tag && same_right_key(slot.first, r)) {
        next_row[r] = slot.first;
        slot.first = static_cast<uint32_t>(r);
        break;
      }
    }
  }
  // Most joins match each left row about once: start with that much room.
  pairs.left_rows.reserve(left.row_count);
  pairs.right_rows.reserve(left.row_count);
  BulkVector<uint8_t> key_seen(repeats.of_key ? capacity : 0, 0);
  for (size_t l = 0; l < left.row_count; ++l) {
    uint64_t h = key_hash(left, l, left_shared);
    const uint32_t tag = static_cast<uint32_t>(h >> 32);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.first == kNoRow) break;
      if (slot.hash_tag == tag && same_key(l, slot.first)) {
        if (repeats.of_key) {
          if (key_seen[i]) break;
          key_seen[i] = 1;
        }
        if (repeats.of_left_row) {
          add_pair(pairs, l, slot.first);
        } else {
          for (uint32_t r = slot.first; r != kNoRow; r = next_row[r]) add_pair(pairs, l, r);
        }
        break;
      }
    }
  }
}

// The positions of a relation's columns in name order.
std::vector<size_t> positions_in_name_order(const Relation& relation) {
  std::vector<size_t> order(relation.width());
  for (size_t c = 0; c < order.size(); ++c) order[c] = c;
  if (!relation.columns_sorted)
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return *relation.columns[a] < *relation.columns[b]; });
  return order;
}

// The columns of a join result and where their values come from: the union
// of the two relations' columns by name, in name order, a name that both
// hold taken from the left one. Merges the two lists, skipping runs of right
// columns by binary search, so that a join with a wide right relation costs
// few comparisons.
void merge_columns(JoinResult& result, std::vector<Source>& left_shared, std::vector<Source>& right_shared) {
  const Relation& left = *result.pairs.left;
  const Relation& right = *result.pairs.right;
  const std::vector<size_t> left_order = positions_in_name_order(left), right_order = positions_in_name_order(right);
  const size_t most = left.width() + right.width();
  result.columns.reserve(most);
  result.pairs.sources.reserve(most);
  result.pairs.rank_sources.reserve(most);
  auto take = [&](const Relation& relation, bool from_left, size_t position) {
    result.columns.push_back(relation.columns[position]);
    result.pairs.sources.push_back({from_left, position});
    result.pairs.rank_sources.push_back(result.pairs.sources.back());
  };
  size_t j = 0;
  for (size_t position : left_order) {
    const Attributum& column = *left.columns[position];
    size_t stop = static_cast<size_t>(
        std::lower_bound(right_order.begin() + static_cast<std::ptrdiff_t>(j), right_order.end(), column,
                         [&](size_t r, const Attributum& name) { return *right.columns[r] < name; }) -
        right_order.begin());
    for (; j < stop; ++j) take(right, false, right_order[j]);
    take(left, true, position);
    if (j < right_order.size() && *right.columns[right_order[j]] == column) {
      left_shared.push_back({true, position});
      right_shared.push_back({false, right_order[j]});
      // Matching pairs agree on this column: rank it on the smaller relation.
      if (right.row_count < left.row_count) result.pairs.rank_sources.back() = right_shared.back();
      ++j;
    }
  }
  for (; j < right_order.size(); ++j) take(right, false, right_order[j]);
}

}  // namespace

Relation JoinResult::materialize() const {
  Relation relation;
  relation.columns = columns;
  relation.columns_sorted = true;
  relation.row_count = rows.size();
  if (rows.empty()) return relation;
  relation.text = pairs.left->text;
  relation.cells.resize(relation.row_count * relation.width());
  Cell* cell = relation.cells.data();
  // Both sources are pieces of the same text: cells copy as they are, with
  // the lengths of long values.
  for (uint32_t pair : rows) {
    pairs.for_each_cell(pair, [&](Cell value, const Relation& source) {
      *cell++ = value;
      if ((value & Relation::kLongValue) == Relation::kLongValue)
        relation.long_lengths[value >> Relation::kLengthBits] = source.long_lengths.at(value >> Relation::kLengthBits);
    });
  }
  return relation;
}

JoinResult natural_join(std::shared_ptr<const Relation> left, std::shared_ptr<const Relation> right) {
  JoinResult result;
  Pairs& pairs = result.pairs;
  pairs.left = std::move(left);
  pairs.right = std::move(right);
  std::vector<Source> left_shared, right_shared;
  merge_columns(result, left_shared, right_shared);
  // When one relation adds no column of its own, many pairs give the very
  // same row (a table of many repeated rows joined with itself would give
  // their square), and only the first of them counts.
  Repeats repeats;
  repeats.of_left_row = right_shared.size() == pairs.right->width();
  repeats.of_key = left_shared.size() == pairs.left->width();
  find_matching_pairs(pairs, left_shared, right_shared, repeats);
  result.rows = ordered_survivors(pairs);
  return result;
}

namespace {

JoinResult evaluate_join(std::string_view text, const Join_kifejezes& expression,
                         const std::vector<StoredTable>& tables) {
  std::unordered_map<std::string_view, size_t> first_by_name;
  for (size_t t = 0; t < tables.size(); ++t) first_by_name.emplace(tables[t].schema.name, t);
  std::vector<const StoredTable*> named;
  for (const auto& name : expression.table_names) {
    auto found = first_by_name.find(name);
    if (found != first_by_name.end()) named.push_back(&tables[found->second]);
  }
  auto relation = [&](size_t i) { return std::make_shared<const Relation>(relation_of(text, *named[i])); };
  if (named.empty()) return JoinResult{};
  if (named.size() == 1) {
    auto only = relation(0);
    return natural_join(only, only);
  }
  // Nested to the right, innermost first, as a loop.
  JoinResult result = natural_join(relation(named.size() - 2), relation(named.size() - 1));
  for (size_t i = named.size() - 2; i-- > 0;) {
    auto inner = std::make_shared<const Relation>(result.materialize());
    result = JoinResult{};  // frees the operands before the next join
    result = natural_join(relation(i), std::move(inner));
  }
  return result;
}

// Collects output text and hands it on in large pieces.
class OutputBuffer {
 public:
  // `text` is the input text, which every value put with put_value() lies in.
  OutputBuffer(const std::function<void(std::string_view)>& sink, std::string_view text)
      : sink_(sink), text_end_(text.data() + text.size()), buffer_(kSize + kShort) {}
  // put() for a piece of the input text: short values are copied as one
  // fixed-size block, which is much faster than a copy of variable length.
  void put_value(std::string_view value) {
    if (value.empty()) return;
    if (value.size() <= kShort && static_cast<size_t>(text_end_ - value.data()) >= kShort) {
      if (used_ + kShort > kSize) flush();
      std::memcpy(buffer_.data() + used_, value.data(), kShort);
      used_ += value.size();
    } else {
      put(value);
    }
  }
  void put(std::string_view text) {
    if (text.size() > kSize - used_) {
      flush();
      if (text.size() > kSize) {
        sink_(text);
        return;
      }
    }
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }
  void put(char c) {
    if (used_ == kSize) flush();
    buffer_[used_++] = c;
  }
  void flush() {
    if (used_ > 0) sink_(std::string_view(buffer_.data(), used_));
    used_ = 0;
  }

 private:
  static constexpr size_t kSize = 1 << 20;
  static constexpr size_t kShort = 16;
  const std::function<void(std::string_view)>& sink_;
  const char* text_end_;
  std::vector<char> buffer_;
  size_t used_ = 0;
};

template <typename T>
std::string printed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

Evaluation evaluate(std::string_view input, const std::string& source_name, Warnings& warnings) {
  LineReader reader(input, source_name);
  SlipCheck slips(reader, warnings);
  Evaluation evaluation{input, read_join_line(reader), {}, {}};
  slips.join_line(evaluation.expression);
  auto& tables = evaluation.tables;
  read_table_blocks(
      reader,
      [&](std::string_view line) {
        tables.push_back(StoredTable{reader.located([&] { return Sema(std::string(line)); }), {}, 0});
        slips.schema_line(line, tables.back().schema);
      },
      [&](std::string_view line) {
        // Row lines of a block are adjacent in the input: extend the span,
        // over the line's end too (a carriage return and a line feed), so
        // that splitting the span again gives the same lines.
        StoredTable& table = tables.back();
        const char* begin = table.row_count == 0 ? line.data() : table.rows_text.data();
        const char* end = line.data() + line.size();
        const char* input_end = input.data() + input.size();
        if (end != input_end && *end == '\r') ++end;
        if (end != input_end && *end == '\n') ++end;
        table.rows_text = std::string_view(begin, static_cast<size_t>(end - begin));
        ++table.row_count;
      });
  slips.tables_done();
  evaluation.result = evaluate_join(input, evaluation.expression, tables);
  return evaluation;
}

constexpr size_t kPrefetchDistance = 16;

void write_output(const Evaluation& evaluation, const std::function<void(std::string_view)>& sink) {
  OutputBuffer out(sink, evaluation.text);
  out.put(printed(evaluation.expression));
  out.put("\n\n");
  for (size_t t = 0; t < evaluation.tables.size(); ++t) {
    const StoredTable& table = evaluation.tables[t];
    if (t > 0) out.put('\n');
    out.put(printed(table.schema));
    for_each_row_line(table, [&](std::string_view line) {
      // Only spaces around values change in the echo: a line without any
      // is written as it is.
      if (line.find(' ') == std::string_view::npos) {
        out.put(line);
        out.put('\n');
        return;
      }
      bool first = true;
      for_each_value(line, [&](std::string_view value) {
        if (!first) out.put(',');
        first = false;
        out.put_value(value);
      });
      out.put('\n');
    });
  }
  out.put('\n');
  Sema result_schema;
  result_schema.name = "result";
  // The tables' schemas own the attributes: the result's schema only lists
  // them, through shared pointers that own nothing.
  for (const Attributum* attribute : evaluation.result.columns)
    result_schema.attributes.emplace_back(std::shared_ptr<const Attributum>(), attribute);
  out.put(printed(result_schema));
  const JoinResult& result = evaluation.result;
  const size_t row_count = result.rows.size();
  for (size_t row = 0; row < row_count; ++row) {
    // The rows are in sorted order, their pairs and values scattered: fetch
    // the row numbers of rows far ahead, the cells of nearer ones, and the
    // bytes of nearer ones still.
    if (row + 3 * kPrefetchDistance < row_count) result.pairs.prefetch_rows(result.rows[row + 3 * kPrefetchDistance]);
    if (row + 2 * kPrefetchDistance < row_count) result.pairs.prefetch_cells(result.rows[row + 2 * kPrefetchDistance]);
    if (row + kPrefetchDistance < row_count) result.pairs.prefetch_values(result.rows[row + kPrefetchDistance]);
    bool first = true;
    const uint32_t pair = result.rows[row];
    result.pairs.for_each_value(pair, [&](std::string_view value) {
      if (!first) out.put(',');
      first = false;
      out.put_value(value);
    });
    out.put('\n');
  }
  out.flush();
}

std::string engine_output(std::string_view input, const std::string& source_name) {
  std::string text;
  Warnings ignored;
  write_output(evaluate(input, source_name, ignored), [&](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace natjoin

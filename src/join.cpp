// The hash join that finds the matching pairs of two relations, and the
// merge of their columns.
#include "join.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>
#include <unordered_set>

#include "hashing.h"
#include "key_table.h"
#include "parallel.h"
#include "values.h"

namespace natjoin {

namespace {

// No row: marks an empty slot and the end of a chain. Row and pair numbers
// stay below it.
constexpr uint32_t kNoRow = std::numeric_limits<uint32_t>::max();
static_assert(KeyTable::kEmpty == kNoRow, "a key table's empty row is no row");

// The most pairs that a join holds in memory, whatever its budget: what can
// be numbered below kNoRow, and what the machine's memory holds. A join with
// more goes out of core, as one over its budget does, before it takes memory
// for them: filling memory first would have the system end natjoin, or
// another process, without a word.
uint64_t most_pairs_held() {
  static const uint64_t most = [] {
    const uint64_t numbered = kNoRow - 1;
    const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return numbered;
    return std::min(numbered, static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) / kBytesPerPair);
  }();
  return most;
}

void add_pair(MatchingPairs& pairs, size_t l, size_t r) {
  if (pairs.left_rows.size() >= most_pairs_held()) throw PairsOverBudget();
  pairs.left_rows.push_back(static_cast<uint32_t>(l));
  pairs.right_rows.push_back(static_cast<uint32_t>(r));
}

// The hash of a row's key: its values in the `shared` columns.
uint64_t key_hash(const Relation& relation, size_t row, const std::vector<ColumnSource>& shared) {
  uint64_t h = 0;
  for (const ColumnSource& s : shared) h = mix_bits(h + hash_bytes(relation.cell(row, s.position)));
  return h;
}

// Whether row a of relation `x` and row b of relation `y` hold the same
// values, as text, in the columns x_shared and y_shared.
bool same_key(const Relation& x, size_t a, const std::vector<ColumnSource>& x_shared, const Relation& y, size_t b,
              const std::vector<ColumnSource>& y_shared) {
  for (size_t k = 0; k < x_shared.size(); ++k)
    if (x.cell(a, x_shared[k].position) != y.cell(b, y_shared[k].position)) return false;
  return true;
}

// The key hashes of rows [begin, end) into hashes[0, end - begin), on all
// threads.
void hash_keys(const Relation& relation, const std::vector<ColumnSource>& shared, size_t begin, size_t end,
               uint64_t* hashes) {
  parallel_for(end - begin, piece_size(1 << 16), [&](size_t from, size_t to, size_t) {
    for (size_t i = from; i < to; ++i) hashes[i] = key_hash(relation, begin + i, shared);
  });
}

// Rows are hashed a block at a time, which keeps the hashes' memory small.
size_t hash_block_rows() { return piece_size(size_t{1} << 18); }

// Which pairs give rows that an earlier pair gives already, and are left
// out: sorted insertion would drop them, as it keeps the first of equivalent
// rows.
struct RepeatedRows {
  // The right relation adds no column: all pairs of a left row give one row;
  // only the first counts.
  bool keep_first_pair_of_each_left_row = false;
  // The left relation adds no column: all left rows of a key give the same
  // rows; only the first left row counts.
  bool keep_first_left_row_of_each_key = false;
};

// Slots are fetched this many rows ahead of their use.
constexpr size_t kAhead = 16;

// A product (no shared column: every pair matches), or false when it has
// more than `most_pairs`. Row counts stay below 2^32, so their product
// cannot overflow.
bool collect_product(MatchingPairs& pairs, RepeatedRows repeated, uint64_t most_pairs) {
  const Relation& left = *pairs.left;
  const Relation& right = *pairs.right;
  const size_t left_rows =
      repeated.keep_first_left_row_of_each_key ? std::min<size_t>(left.row_count, 1) : left.row_count;
  const size_t right_rows =
      repeated.keep_first_pair_of_each_left_row ? std::min<size_t>(right.row_count, 1) : right.row_count;
  if (uint64_t{left_rows} * right_rows > most_pairs) return false;
  pairs.left_rows.resize(left_rows * right_rows);
  pairs.right_rows.resize(left_rows * right_rows);
  parallel_for(left_rows, piece_size((1 << 16) / std::max<size_t>(right_rows, 1)),
               [&](size_t begin, size_t end, size_t) {
                 for (size_t l = begin; l < end; ++l) {
                   for (size_t r = 0; r < right_rows; ++r) {
                     pairs.left_rows[l * right_rows + r] = static_cast<uint32_t>(l);
                     pairs.right_rows[l * right_rows + r] = static_cast<uint32_t>(r);
                   }
                 }
               });
  return true;
}

// Keys of one short column packed into words: a key's bytes, zeros, then its
// length in the last byte. Two packed keys are the same text when their words
// are equal. A key too long for its words packs as all ones, which no packed
// key equals (its last byte, the length, is at most 15).
struct WideKey {
  uint64_t low, high;
  bool operator==(const WideKey&) const = default;
};

// The `n` bytes (at most 8) at `p`, zero-extended; `readable` says that 8
// bytes may be read there, so that the word is one load and a mask.
inline uint64_t low_bytes(const char* p, size_t n, bool readable) {
  uint64_t word = 0;
  if (readable) {
    std::memcpy(&word, p, 8);
    return n == 8 ? word : word & ((uint64_t{1} << (8 * n)) - 1);
  }
  for (size_t i = 0; i < n; ++i) word |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return word;
}

// `value`, a value of a text that ends at `text_end`, packed in a Key.
template <typename Key>
Key packed_key(std::string_view value, const char* text_end) {
  const size_t n = value.size();
  const bool readable = text_end - value.data() >= static_cast<std::ptrdiff_t>(sizeof(Key));
  if constexpr (std::is_same_v<Key, uint64_t>) {
    if (n > 7) return ~uint64_t{0};
    return low_bytes(value.data(), n, readable) | uint64_t{n} << 56;
  } else {
    if (n > 15) return WideKey{~uint64_t{0}, ~uint64_t{0}};
    if (n <= 8) return WideKey{low_bytes(value.data(), n, readable), uint64_t{n} << 56};
    return WideKey{low_bytes(value.data(), 8, readable),
                   low_bytes(value.data() + 8, n - 8, readable) | uint64_t{n} << 56};
  }
}

// The hash of a packed key: the words mixed in as hash_bytes mixes a value's.
inline uint64_t packed_hash(uint64_t key) { return mix_bits(kHashSeed ^ key); }
inline uint64_t packed_hash(WideKey key) { return mix_bits(mix_bits(kHashSeed ^ key.low) ^ key.high); }

// The width of the words that the right relation's keys pack into: 8 bytes
// when they are one column of at most 7 bytes in every row, 16 for at most
// 15 bytes, or 0 (not packed). A probe then compares the words of an array far
// smaller than the relation, rather than the right row's cells and then its
// key's bytes, each from anywhere in memory; and the keys' hashes are mixed
// from the words.
size_t packed_width(const Relation& right, const std::vector<ColumnSource>& right_shared) {
  if (right_shared.size() != 1) return 0;
  const size_t position = right_shared[0].position, rows = right.row_count;
  const size_t pieces = piece_count(rows, piece_size(1 << 16));
  std::vector<size_t> longest(pieces, 0);
  run_tasks(pieces, [&](size_t k) {
    for (size_t row = piece_begin(rows, pieces, k), end = piece_begin(rows, pieces, k + 1); row < end; ++row)
      longest[k] = std::max<size_t>(longest[k], right.cell_at(row, position).length);
  });
  const size_t most = pieces == 0 ? 0 : *std::max_element(longest.begin(), longest.end());
  return most <= 7 ? 8 : most <= 15 ? 16 : 0;
}

// The right relation's keys packed in a Key each, row by row.
template <typename Key>
BulkVector<Key> packed_keys(const Relation& right, size_t position) {
  const size_t rows = right.row_count;
  const char* text_end = right.text.data() + right.text.size();
  BulkVector<Key> keys(rows);
  parallel_for(rows, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
    for (size_t row = begin; row < end; ++row) keys[row] = packed_key<Key>(right.cell(row, position), text_end);
  });
  return keys;
}

// A value that is a number of at most 9 digits written as a number is
// written in the output of a number (no sign, no leading zero), or
// kNotANumber: two such values are the same text when their numbers are
// equal.
constexpr uint32_t kNotANumber = kNoRow;
uint32_t plain_number(std::string_view value) {
  if (value.empty() || value.size() > 9 || (value[0] == '0' && value.size() > 1)) return kNotANumber;
  uint32_t number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return kNotANumber;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  return number;
}

// A key's first right row and the number of its rows.
struct KeyRows {
  uint32_t first, count;
};

// The right relation's keys by number, when they are one column of plain
// numbers (plain_number) no larger than a few times the rows: the slot of a
// number holds its key's rows, and a probe reads one slot of an array
// indexed by the left key's number, where a table of hashes takes a hash, a
// probe of the table and a comparison of the keys. Or none.
BulkVector<KeyRows> rows_by_number(const Relation& right, const std::vector<ColumnSource>& right_shared) {
  if (right_shared.size() != 1) return {};
  const size_t position = right_shared[0].position, rows = right.row_count;
  const uint64_t most_numbers = 4 * uint64_t{rows} + 1024;  // 32 bytes a row, at most
  const size_t pieces = piece_count(rows, piece_size(1 << 16));
  std::vector<uint64_t> largest(pieces, 0);
  run_tasks(pieces, [&](size_t k) {
    for (size_t row = piece_begin(rows, pieces, k), end = piece_begin(rows, pieces, k + 1); row < end; ++row) {
      const uint32_t number = plain_number(right.cell(row, position));
      if (number == kNotANumber || number >= most_numbers) {
        largest[k] = most_numbers;
        return;
      }
      largest[k] = std::max<uint64_t>(largest[k], number);
    }
  });
  const uint64_t most = *std::max_element(largest.begin(), largest.end());
  if (most >= most_numbers) return {};
  return BulkVector<KeyRows>(most + 1, KeyRows{kNoRow, 0});
}

// The right relation's rows by key: each key's slot holds its first right
// row (in the table of hashes, or by number); next_row chains the key's
// further rows in right order, and rows_from[r], for the first row r of a
// key, counts the key's rows (in the table's case; by number, the slot
// counts them).
struct KeyChains {
  KeyTable table;
  BulkVector<uint32_t> next_row, rows_from;
  BulkVector<uint64_t> keys;      // packed_keys of the right relation, 8 bytes wide
  BulkVector<WideKey> wide_keys;  // or 16 bytes wide
  BulkVector<KeyRows> by_number;  // rows_by_number; when not empty, the table is unused
};

// The chains of keys by number, built into chains.by_number.
void chain_rows_by_number(const Relation& right, size_t position, KeyChains& chains) {
  // Rows are taken last first, so that each key's chain ends up in right
  // order; the slots of the numbers ahead are fetched meanwhile.
  const size_t rows = right.row_count;
  uint32_t ahead[kAhead];
  auto fetch = [&](size_t r) {
    ahead[r % kAhead] = plain_number(right.cell(r, position));
    prefetch<1>(&chains.by_number[ahead[r % kAhead]]);
  };
  for (size_t r = rows - std::min(rows, kAhead); r < rows; ++r) fetch(r);
  for (size_t r = rows; r-- > 0;) {
    KeyRows& slot = chains.by_number[ahead[r % kAhead]];
    if (r >= kAhead) fetch(r - kAhead);
    chains.next_row[r] = slot.first;
    slot.first = static_cast<uint32_t>(r);
    ++slot.count;
  }
}

// The chains of `rows` rows by their keys' hashes into chains.table:
// hash_rows(begin, end, hashes) sets the hashes of rows [begin, end), and
// same(a, b) says whether rows a and b hold the same key.
template <typename HashRows, typename Same>
void chain_rows_by_hash(size_t rows, KeyChains& chains, HashRows&& hash_rows, Same&& same) {
  KeyTable& table = chains.table;
  // Rows are inserted last first, so that each key's chain ends up in right
  // order.
  const size_t block = std::max<size_t>(hash_block_rows(), kAhead);
  BulkVector<uint64_t> hashes(std::min(block, rows));
  for (size_t block_end = rows; block_end > 0;) {
    const size_t block_begin = block_end - std::min(block, block_end);
    hash_rows(block_begin, block_end, hashes.data());
    for (size_t r = block_end; r-- > block_begin;) {
      const size_t i = r - block_begin;
      if (i >= kAhead) prefetch(&table.home(hashes[i - kAhead]));
      KeyTable::Slot& slot = table.find(hashes[i], [&](uint32_t first) { return same(first, r); });
      if (slot.row == KeyTable::kEmpty) {
        KeyTable::fill(slot, hashes[i], static_cast<uint32_t>(r));
        chains.rows_from[r] = 1;
      } else {
        chains.next_row[r] = slot.row;
        chains.rows_from[r] = chains.rows_from[slot.row] + 1;
        slot.row = static_cast<uint32_t>(r);
      }
    }
    block_end = block_begin;
  }
}

// chain_rows_by_hash of keys packed in `keys`.
template <typename Key>
void chain_packed_keys(const BulkVector<Key>& keys, KeyChains& chains) {
  chain_rows_by_hash(
      keys.size(), chains,
      [&](size_t begin, size_t end, uint64_t* hashes) {
        parallel_for(end - begin, piece_size(1 << 16), [&](size_t from, size_t to, size_t) {
          for (size_t i = from; i < to; ++i) hashes[i] = packed_hash(keys[begin + i]);
        });
      },
      [&](uint32_t a, size_t b) { return keys[a] == keys[b]; });
}

KeyChains chain_rows_by_key(const Relation& right, const std::vector<ColumnSource>& right_shared) {
  const size_t rows = right.row_count;
  if (BulkVector<KeyRows> by_number = rows_by_number(right, right_shared); !by_number.empty()) {
    KeyChains chains{KeyTable(0), BulkVector<uint32_t>(rows), {}, {}, {}, std::move(by_number)};
    chain_rows_by_number(right, right_shared[0].position, chains);
    return chains;
  }
  KeyChains chains{KeyTable(rows), BulkVector<uint32_t>(rows, kNoRow), BulkVector<uint32_t>(rows), {}, {}, {}};
  switch (packed_width(right, right_shared)) {
    case 8:
      chains.keys = packed_keys<uint64_t>(right, right_shared[0].position);
      chain_packed_keys(chains.keys, chains);
      break;
    case 16:
      chains.wide_keys = packed_keys<WideKey>(right, right_shared[0].position);
      chain_packed_keys(chains.wide_keys, chains);
      break;
    default:
      chain_rows_by_hash(
          rows, chains,
          [&](size_t begin, size_t end, uint64_t* hashes) { hash_keys(right, right_shared, begin, end, hashes); },
          [&](uint32_t a, size_t b) { return same_key(right, a, right_shared, right, b, right_shared); });
  }
  return chains;
}

// Pieces of the left relation, about equal, for the threads.
struct LeftPieces {
  size_t rows, count;
  std::pair<size_t, size_t> rows_of(size_t k) const {
    return {piece_begin(rows, count, k), piece_begin(rows, count, k + 1)};
  }
};

// find_first_matches (below) when the right keys are by number: a left key
// that is not a plain number, or a number that no right key holds, matches
// nothing.
void find_first_matches_by_number(const Relation& left, size_t position, const BulkVector<KeyRows>& by_number,
                                  RepeatedRows repeated, const LeftPieces& pieces, BulkVector<uint32_t>& first_match,
                                  std::vector<uint64_t>& piece_start) {
  const KeyRows none{kNoRow, 0};
  auto slot_of = [&](uint32_t number) -> const KeyRows& {
    return number < by_number.size() ? by_number[number] : none;
  };
  run_tasks(pieces.count, [&](size_t k) {
    auto [begin, end] = pieces.rows_of(k);
    uint32_t ahead[kAhead];  // the numbers of the next rows, whose slots are being fetched meanwhile
    auto fetch = [&](size_t l) {
      ahead[l % kAhead] = plain_number(left.cell(l, position));
      prefetch(&slot_of(ahead[l % kAhead]));
    };
    for (size_t l = begin; l < std::min(end, begin + kAhead); ++l) fetch(l);
    uint64_t count = 0;
    for (size_t l = begin; l < end; ++l) {
      const KeyRows& slot = slot_of(ahead[l % kAhead]);
      if (l + kAhead < end) fetch(l + kAhead);
      first_match[l] = slot.first;
      if (slot.first != kNoRow) count += repeated.keep_first_pair_of_each_left_row ? 1 : slot.count;
    }
    piece_start[k + 1] = count;
  });
}

// find_first_matches (below) when the right keys are packed in `keys`: a
// left key too long for a Key matches nothing.
template <typename Key>
void find_first_matches_packed(const Relation& left, size_t position, const KeyChains& chains, const Key* keys,
                               RepeatedRows repeated, const LeftPieces& pieces, BulkVector<uint32_t>& first_match,
                               std::vector<uint64_t>& piece_start) {
  const KeyTable& table = chains.table;
  const char* text_end = left.text.data() + left.text.size();
  run_tasks(pieces.count, [&](size_t k) {
    auto [begin, end] = pieces.rows_of(k);
    // The packed keys of the next rows and their hashes, whose slots are
    // being fetched meanwhile.
    uint64_t ahead[kAhead];
    Key ahead_keys[kAhead];
    auto fetch = [&](size_t l) {
      ahead_keys[l % kAhead] = packed_key<Key>(left.cell(l, position), text_end);
      ahead[l % kAhead] = packed_hash(ahead_keys[l % kAhead]);
      prefetch(&table.home(ahead[l % kAhead]));
    };
    for (size_t l = begin; l < std::min(end, begin + kAhead); ++l) fetch(l);
    uint64_t count = 0;
    for (size_t l = begin; l < end; ++l) {
      const uint64_t h = ahead[l % kAhead];
      const Key key = ahead_keys[l % kAhead];
      if (l + kAhead < end) fetch(l + kAhead);
      // Nearer rows: the packed key of the first right row of the slot
      // fetched for them, and its count of rows, which the count of pairs
      // reads.
      if (l + kAhead / 2 < end) {
        const KeyTable::Slot& slot = table.home(ahead[(l + kAhead / 2) % kAhead]);
        if (slot.row != KeyTable::kEmpty) {
          prefetch(keys + slot.row);
          if (!repeated.keep_first_pair_of_each_left_row) prefetch(chains.rows_from.data() + slot.row);
        }
      }
      first_match[l] = table.find(h, [&](uint32_t first) { return keys[first] == key; }).row;
      if (first_match[l] != kNoRow)
        count += repeated.keep_first_pair_of_each_left_row ? 1 : chains.rows_from[first_match[l]];
    }
    piece_start[k + 1] = count;
  });
}

// Sets first_match[l] to the first right row of left row l's key (kNoRow
// when none), and piece_start[k + 1] to the number of pairs that piece k's
// rows make, on all threads.
void find_first_matches(const MatchingPairs& pairs, const std::vector<ColumnSource>& left_shared,
                        const std::vector<ColumnSource>& right_shared, const KeyChains& chains, RepeatedRows repeated,
                        const LeftPieces& pieces, BulkVector<uint32_t>& first_match,
                        std::vector<uint64_t>& piece_start) {
  const Relation& left = *pairs.left;
  const Relation& right = *pairs.right;
  const KeyTable& table = chains.table;
  if (!chains.by_number.empty()) {
    find_first_matches_by_number(left, left_shared[0].position, chains.by_number, repeated, pieces, first_match,
                                 piece_start);
    return;
  }
  if (!chains.keys.empty()) {
    find_first_matches_packed(left, left_shared[0].position, chains, chains.keys.data(), repeated, pieces, first_match,
                              piece_start);
    return;
  }
  if (!chains.wide_keys.empty()) {
    find_first_matches_packed(left, left_shared[0].position, chains, chains.wide_keys.data(), repeated, pieces,
                              first_match, piece_start);
    return;
  }
  run_tasks(pieces.count, [&](size_t k) {
    auto [begin, end] = pieces.rows_of(k);
    // The hashes of the next rows, whose slots are being fetched meanwhile.
    uint64_t ahead[kAhead];
    auto fetch = [&](size_t l) {
      ahead[l % kAhead] = key_hash(left, l, left_shared);
      prefetch(&table.home(ahead[l % kAhead]));
    };
    for (size_t l = begin; l < std::min(end, begin + kAhead); ++l) fetch(l);
    uint64_t count = 0;
    for (size_t l = begin; l < end; ++l) {
      const uint64_t h = ahead[l % kAhead];
      if (l + kAhead < end) fetch(l + kAhead);
      // Nearer rows: the first right row of the slot fetched for them, its
      // cells and its count of rows, then nearer still its key's bytes,
      // which the comparison reads.
      if (l + kAhead / 2 < end) {
        const KeyTable::Slot& slot = table.home(ahead[(l + kAhead / 2) % kAhead]);
        if (slot.row != KeyTable::kEmpty) {
          prefetch(right.row_cells(slot.row));
          if (!repeated.keep_first_pair_of_each_left_row) prefetch(chains.rows_from.data() + slot.row);
        }
      }
      if (l + kAhead / 4 < end) {
        const KeyTable::Slot& slot = table.home(ahead[(l + kAhead / 4) % kAhead]);
        if (slot.row != KeyTable::kEmpty)
          for (const ColumnSource& s : right_shared)
            prefetch(right.text.data() + right.cell_at(slot.row, s.position).offset);
      }
      first_match[l] =
          table.find(h, [&](uint32_t first) { return same_key(left, l, left_shared, right, first, right_shared); }).row;
      if (first_match[l] != kNoRow)
        count += repeated.keep_first_pair_of_each_left_row ? 1 : chains.rows_from[first_match[l]];
    }
    piece_start[k + 1] = count;
  });
}

// The pairs when only the first left row of each key counts: in order, on
// one thread. A key is known by its first right row.
void collect_first_left_rows_of_keys(MatchingPairs& pairs, const BulkVector<uint32_t>& first_match,
                                     const BulkVector<uint32_t>& next_row, RepeatedRows repeated) {
  BulkVector<uint8_t> key_seen(pairs.right->row_count, 0);
  for (size_t l = 0; l < pairs.left->row_count; ++l) {
    const uint32_t first = first_match[l];
    if (first == kNoRow || key_seen[first]) continue;
    key_seen[first] = 1;
    for (uint32_t r = first; r != kNoRow; r = next_row[r]) {
      add_pair(pairs, l, r);
      if (repeated.keep_first_pair_of_each_left_row) break;
    }
  }
}

// Writes each piece's pairs straight to their places, piece k's from
// piece_start[k] on, on all threads.
void write_pairs(MatchingPairs& pairs, const BulkVector<uint32_t>& first_match, const BulkVector<uint32_t>& next_row,
                 RepeatedRows repeated, const LeftPieces& pieces, const std::vector<uint64_t>& piece_start) {
  pairs.left_rows.resize(piece_start[pieces.count]);
  pairs.right_rows.resize(piece_start[pieces.count]);
  run_tasks(pieces.count, [&](size_t k) {
    auto [begin, end] = pieces.rows_of(k);
    uint32_t* left_rows = pairs.left_rows.data() + piece_start[k];
    uint32_t* right_rows = pairs.right_rows.data() + piece_start[k];
    for (size_t l = begin; l < end; ++l) {
      for (uint32_t r = first_match[l]; r != kNoRow; r = next_row[r]) {
        *left_rows++ = static_cast<uint32_t>(l);
        *right_rows++ = r;
        if (repeated.keep_first_pair_of_each_left_row) break;
      }
    }
  });
}

// Collects every pair of rows that agree, as text, on the shared columns:
// left rows in order, and for each the right rows in order; less the
// `repeated` ones. Pieces of the left relation are matched on all threads.
// Returns false, and collects none, when there are more than `most_pairs`
// (not checked when only the first left row of each key counts: each right
// row then makes one pair at most, and PairsOverBudget stops it past
// most_pairs_held). `most_pairs` is at most most_pairs_held.
bool collect_pairs(MatchingPairs& pairs, const std::vector<ColumnSource>& left_shared,
                   const std::vector<ColumnSource>& right_shared, RepeatedRows repeated, uint64_t most_pairs) {
  if (left_shared.empty()) return collect_product(pairs, repeated, most_pairs);
  KeyChains chains = chain_rows_by_key(*pairs.right, right_shared);
  // Two passes over pieces of the left relation. The first finds each left
  // row's first matching right row and counts the pairs, so that a join with
  // too many stops at once, before it takes memory for them; the second
  // writes them.
  const LeftPieces pieces{pairs.left->row_count, piece_count(pairs.left->row_count, 1 << 16)};
  BulkVector<uint32_t> first_match(pairs.left->row_count);
  std::vector<uint64_t> piece_start(pieces.count + 1, 0);
  find_first_matches(pairs, left_shared, right_shared, chains, repeated, pieces, first_match, piece_start);
  // The pairs take the memory of the table, which they no longer need.
  chains.table.release();
  chains.rows_from = BulkVector<uint32_t>();
  chains.keys = BulkVector<uint64_t>();
  chains.wide_keys = BulkVector<WideKey>();
  chains.by_number = BulkVector<KeyRows>();
  if (repeated.keep_first_left_row_of_each_key) {
    collect_first_left_rows_of_keys(pairs, first_match, chains.next_row, repeated);
    return true;
  }
  for (size_t k = 0; k < pieces.count; ++k) piece_start[k + 1] += piece_start[k];
  if (piece_start[pieces.count] > most_pairs) return false;
  write_pairs(pairs, first_match, chains.next_row, repeated, pieces, piece_start);
  return true;
}

// How rows of a relation are told apart when looking for repeats: by their
// values in the `exact` columns as text, and in the `equivalent` ones as the
// order sees them (compare_values: `7` and `07` alike).
struct RowKey {
  std::vector<ColumnSource> exact, equivalent;
};

// The hash of a value that equivalent values share: a quoted value's bytes,
// or another value's number as read_integer reads it.
uint64_t equivalence_hash(std::string_view value) {
  if (is_quoted(value)) return hash_bytes(value);
  const IntegerText number = read_integer(value);
  return mix_bits(hash_bytes(number.digits) + (number.negative ? 1 : 2));
}

uint64_t row_key_hash(const Relation& relation, size_t row, const RowKey& key) {
  uint64_t h = key_hash(relation, row, key.exact);
  for (const ColumnSource& s : key.equivalent) h = mix_bits(h + equivalence_hash(relation.cell(row, s.position)));
  return h;
}

bool same_row_key(const Relation& relation, size_t a, size_t b, const RowKey& key) {
  if (!same_key(relation, a, key.exact, relation, b, key.exact)) return false;
  for (const ColumnSource& s : key.equivalent)
    if (compare_values(relation.cell(a, s.position), relation.cell(b, s.position)) != 0) return false;
  return true;
}

// The first row of each key of `relation`, in row order: one pass over a
// table of the keys. Calls on_repeat(first, row) for each later row of a key.
template <typename OnRepeat>
BulkVector<uint32_t> first_rows_of_keys(const Relation& relation, const RowKey& key, OnRepeat&& on_repeat) {
  KeyTable table(relation.row_count);
  BulkVector<uint32_t> first_rows;
  const size_t block = std::max<size_t>(hash_block_rows(), kAhead);
  BulkVector<uint64_t> hashes(std::min(block, relation.row_count));
  for (size_t block_begin = 0; block_begin < relation.row_count; block_begin += block) {
    const size_t block_end = std::min(relation.row_count, block_begin + block);
    if (key.equivalent.empty()) {
      hash_keys(relation, key.exact, block_begin, block_end, hashes.data());
    } else {
      parallel_for(block_end - block_begin, piece_size(1 << 16), [&](size_t from, size_t to, size_t) {
        for (size_t i = from; i < to; ++i) hashes[i] = row_key_hash(relation, block_begin + i, key);
      });
    }
    for (size_t r = block_begin; r < block_end; ++r) {
      const size_t i = r - block_begin;
      if (r + kAhead < block_end) prefetch(&table.home(hashes[i + kAhead]));
      KeyTable::Slot& slot =
          table.find(hashes[i], [&](uint32_t first) { return same_row_key(relation, first, r, key); });
      if (slot.row == KeyTable::kEmpty) {
        KeyTable::fill(slot, hashes[i], static_cast<uint32_t>(r));
        first_rows.push_back(static_cast<uint32_t>(r));
      } else {
        on_repeat(slot.row, static_cast<uint32_t>(r));  // a later row of a key met before
      }
    }
  }
  return first_rows;
}

// A relation joined with itself on all its columns: each row's first pair
// is with the first row of its key, and only the first row of each key
// counts, so the pairs are (r, r) for the first row r of each key.
void collect_first_rows_of_keys(MatchingPairs& pairs, const std::vector<ColumnSource>& shared) {
  pairs.left_rows = first_rows_of_keys(*pairs.left, RowKey{shared, {}}, [](uint32_t, uint32_t) {});
  pairs.right_rows = pairs.left_rows;
}

// A row of a relation left out as equivalent to an earlier one, `kept`
// (numbered in the relation without such rows), although their text differs.
struct LeftOutRow {
  uint32_t kept, dropped;
};

// The relation less its rows that are equivalent to an earlier row (its
// values in the `shared` columns the same text, in the others equivalent),
// or the relation itself when it has none. Such a row pairs only into rows
// that the earlier one gives first, which sorted insertion then drops. The
// rows left out whose text differs from the earlier row's go to `differing`,
// and the rows that each row kept stands for to `stood_for`.
std::shared_ptr<const Relation> without_equivalent_rows(const std::shared_ptr<const Relation>& relation,
                                                        const std::vector<ColumnSource>& shared,
                                                        std::vector<LeftOutRow>& differing,
                                                        MatchingPairs::StoodFor& stood_for) {
  RowKey key{shared, {}};
  std::vector<bool> is_shared(relation->width(), false);
  for (const ColumnSource& s : shared) is_shared[s.position] = true;
  for (size_t position = 0; position < relation->width(); ++position)
    if (!is_shared[position]) key.equivalent.push_back({true, position});
  std::vector<LeftOutRow> repeats;  // numbered in `relation` for now
  // Per row of `relation`, the later rows equivalent to it, and those of
  // them of its text.
  std::vector<uint32_t> equivalent(relation->row_count, 0), same_text(relation->row_count, 0);
  const BulkVector<uint32_t> first_rows = first_rows_of_keys(*relation, key, [&](uint32_t first, uint32_t row) {
    ++equivalent[first];
    for (const ColumnSource& s : key.equivalent) {
      if (relation->cell(first, s.position) != relation->cell(row, s.position)) {
        repeats.push_back({first, row});
        return;
      }
    }
    ++same_text[first];
  });
  for (LeftOutRow& repeat : repeats) {
    repeat.kept =
        static_cast<uint32_t>(std::lower_bound(first_rows.begin(), first_rows.end(), repeat.kept) - first_rows.begin());
  }
  differing = std::move(repeats);
  if (first_rows.size() == relation->row_count) return relation;
  stood_for.rows.resize(first_rows.size());
  stood_for.same_text.resize(first_rows.size());
  for (size_t k = 0; k < first_rows.size(); ++k) {
    stood_for.rows[k] = 1 + equivalent[first_rows[k]];
    stood_for.same_text[k] = 1 + same_text[first_rows[k]];
  }
  return std::make_shared<const Relation>(relation->rows_of(first_rows));
}

// Notes in `pairs` the first rows left out of `relation` (the one before
// without_equivalent_rows) whose text differs from their kept row's, where
// that row makes pairs: their result rows were dropped as equivalent ones
// (counted by the order stage, from the rows each pair stands for).
void note_left_out_rows(MatchingPairs& pairs, const Relation& relation, bool from_left,
                        const std::vector<LeftOutRow>& differing) {
  if (differing.empty()) return;
  const Relation& reduced = from_left ? *pairs.left : *pairs.right;
  std::vector<bool> paired(reduced.row_count, false);
  for (uint32_t row : from_left ? pairs.left_rows : pairs.right_rows) paired[row] = true;
  for (const LeftOutRow& row : differing) {
    if (!paired[row.kept]) continue;
    for (size_t position = 0; position < relation.width(); ++position) {
      const std::string_view kept = reduced.cell(row.kept, position), dropped = relation.cell(row.dropped, position);
      if (kept == dropped) continue;
      if (pairs.left_out.size() < kFirstLeftOutRows)
        pairs.left_out.push_back({kept, dropped, relation.columns[position]});
      break;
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
void merge_columns(MatchingPairs& pairs, std::vector<ColumnSource>& left_shared,
                   std::vector<ColumnSource>& right_shared) {
  const Relation& left = *pairs.left;
  const Relation& right = *pairs.right;
  const std::vector<size_t> left_order = positions_in_name_order(left), right_order = positions_in_name_order(right);
  const size_t most = left.width() + right.width();
  pairs.columns.reserve(most);
  pairs.sources.reserve(most);
  pairs.rank_sources.reserve(most);
  auto take = [&](const Relation& relation, bool from_left, size_t position) {
    pairs.columns.push_back(relation.columns[position]);
    pairs.sources.push_back({from_left, position});
    pairs.rank_sources.push_back(pairs.sources.back());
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
      if (right.row_count < left.row_count) pairs.rank_sources.back() = right_shared.back();
      ++j;
    }
  }
  for (; j < right_order.size(); ++j) take(right, false, right_order[j]);
}

}  // namespace

namespace {

// The columns of the join of relations of these columns, and their
// sources, as find_matching_pairs makes them.
MatchingPairs result_shape(const std::vector<const Attributum*>& left, const std::vector<const Attributum*>& right) {
  auto shape = [](const std::vector<const Attributum*>& columns) {
    auto relation = std::make_shared<Relation>();
    relation->columns = columns;
    return std::shared_ptr<const Relation>(std::move(relation));
  };
  MatchingPairs pairs;
  pairs.left = shape(left);
  pairs.right = shape(right);
  std::vector<ColumnSource> left_shared, right_shared;
  merge_columns(pairs, left_shared, right_shared);
  return pairs;
}

}  // namespace

std::vector<const Attributum*> result_columns(const std::vector<const Attributum*>& left,
                                              const std::vector<const Attributum*>& right) {
  return result_shape(left, right).columns;
}

std::vector<ColumnSource> result_sources(const std::vector<const Attributum*>& left,
                                         const std::vector<const Attributum*>& right) {
  return result_shape(left, right).sources;
}

BulkVector<uint32_t> rows_without_equivalents(const Relation& relation, const std::vector<const Attributum*>& other,
                                              const std::function<void(uint32_t first, uint32_t row)>& on_repeat) {
  std::unordered_set<std::string_view> other_names;
  for (const Attributum* column : other) other_names.insert(column->name);
  RowKey key;
  for (size_t position = 0; position < relation.width(); ++position)
    (other_names.count(relation.columns[position]->name) != 0 ? key.exact : key.equivalent).push_back({true, position});
  return first_rows_of_keys(relation, key, [&](uint32_t first, uint32_t row) {
    if (on_repeat) on_repeat(first, row);
  });
}

MatchingPairs find_matching_pairs(std::shared_ptr<const Relation> left, std::shared_ptr<const Relation> right,
                                  uint64_t most_pairs) {
  MatchingPairs pairs;
  pairs.left = std::move(left);
  pairs.right = std::move(right);
  std::vector<ColumnSource> left_shared, right_shared;
  merge_columns(pairs, left_shared, right_shared);
  // When one relation adds no column of its own, many pairs give the very
  // same row (a table of many repeated rows joined with itself would give
  // their square), and only the first of them counts.
  RepeatedRows repeated;
  repeated.keep_first_pair_of_each_left_row = right_shared.size() == pairs.right->width();
  repeated.keep_first_left_row_of_each_key = left_shared.size() == pairs.left->width();
  if (pairs.left == pairs.right && repeated.keep_first_pair_of_each_left_row &&
      repeated.keep_first_left_row_of_each_key) {
    collect_first_rows_of_keys(pairs, left_shared);
    return pairs;
  }
  // However large the budget, pairs that cannot be numbered or held go out
  // of core as pairs over the budget do.
  most_pairs = std::min(most_pairs, most_pairs_held());
  // A row that is equivalent to an earlier row of its relation (the same
  // text in the shared columns, equivalent values in the others: `2x0` and
  // `2x1` are both 2) pairs only into rows that the earlier one gives first,
  // which sorted insertion then drops. A join of far more pairs than rows,
  // which such rows can make of a small input, is made again without them:
  // their pairs could be too many to number or hold for a result of a few
  // rows.
  const uint64_t many_pairs = pairs_before_retry(pairs.left->row_count, pairs.right->row_count);
  if (!collect_pairs(pairs, left_shared, right_shared, repeated, std::min(many_pairs, most_pairs))) {
    if (most_pairs <= many_pairs) throw PairsOverBudget();
    const bool itself = pairs.left == pairs.right;
    const std::shared_ptr<const Relation> whole_left = pairs.left, whole_right = pairs.right;
    std::vector<LeftOutRow> left_differing, right_differing;
    pairs.left = without_equivalent_rows(whole_left, left_shared, left_differing, pairs.stood_for[0]);
    if (itself) {
      pairs.right = pairs.left;
      pairs.stood_for[1] = pairs.stood_for[0];
    } else {
      pairs.right = without_equivalent_rows(whole_right, right_shared, right_differing, pairs.stood_for[1]);
    }
    if (!collect_pairs(pairs, left_shared, right_shared, repeated, most_pairs)) throw PairsOverBudget();
    note_left_out_rows(pairs, *whole_left, true, left_differing);
    note_left_out_rows(pairs, *whole_right, false, right_differing);
  }
  return pairs;
}

}  // namespace natjoin

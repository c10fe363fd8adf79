// The output text: the echo of the tables, formatted by pieces, and the
// result's rows, formatted in generation order into windows of the output.
#include "write.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>

#include "heap.h"
#include "mechanisms.h"
#include "order.h"
#include "parallel.h"
#include "values.h"

namespace natjoin {

namespace {

// Copies values of the input text into output text. A short value is copied
// as one fixed-size block, which is much faster than a copy of variable
// length, and may write up to kShort bytes past its end: the caller leaves
// that much room.
class ValueCopier {
 public:
  static constexpr size_t kShort = kValueReadAhead;
  // Values are pieces of `text`. An exact copier writes no byte past a value.
  explicit ValueCopier(std::string_view text, bool exact = false)
      : text_end_(text.data() + text.size()), exact_(exact) {}
  // A copier of values that each have kShort bytes after them to read.
  static ValueCopier padded() {
    ValueCopier copier({});
    copier.padded_ = true;
    return copier;
  }
  // Copies `value` to `to`; returns its end.
  char* copy(std::string_view value, char* to) const {
    if (!exact_ && value.size() <= kShort && (padded_ || static_cast<size_t>(text_end_ - value.data()) >= kShort)) {
      std::memcpy(to, value.data(), kShort);
    } else {
      std::memcpy(to, value.data(), value.size());
    }
    return to + value.size();
  }

 private:
  const char* text_end_;
  bool exact_;
  bool padded_ = false;
};

// Collects output text and hands it on in pieces of its size. Never
// zero-filled: a buffer is written before it is read.
class OutputBuffer {
 public:
  OutputBuffer(const std::function<void(std::string_view)>& sink, size_t size)
      : sink_(sink), buffer_(new char[size]), size_(size) {}

  void put(std::string_view text) {
    if (text.size() > size_ - used_) {
      flush();
      if (text.size() > size_) {
        sink_(text);
        return;
      }
    }
    std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
  }
  void put(char c) {
    if (used_ == size_) flush();
    buffer_[used_++] = c;
  }
  // Room for `bytes` more bytes, written in place and then taken with
  // advance(); the buffer grows to hold them when it is smaller.
  char* room(size_t bytes) {
    if (bytes > size_ - used_) {
      flush();
      if (bytes > size_) {
        buffer_.reset(new char[bytes]);
        size_ = bytes;
      }
    }
    return buffer_.get() + used_;
  }
  void advance(const char* end) { used_ = static_cast<size_t>(end - buffer_.get()); }
  // Hands on what the buffer holds.
  void flush() {
    if (used_ > 0) sink_(std::string_view(buffer_.get(), used_));
    used_ = 0;
  }

 private:
  const std::function<void(std::string_view)>& sink_;
  std::unique_ptr<char[]> buffer_;
  size_t size_;
  size_t used_ = 0;
};

constexpr size_t kPrefetchDistance = 16;
// A result whose rows are written as generated is formatted in pieces of at
// least this many pairs.
constexpr size_t kPairsPerPiece = size_t{1} << 12;
// Relations of at most this many rows in all keep their cells and values in
// the processor's caches.
constexpr size_t kRowsThatStayInCache = size_t{1} << 14;

// The size of the output buffer: 1 MiB, or less for a small output, whose
// size the input and the result's rows bound roughly, so that a small run
// costs no large allocation.
size_t buffer_size(const ParsedInput& input, const ResultTable& result) {
  constexpr size_t kSmallest = 1 << 12, kLargest = 1 << 20;
  const size_t likely = input.text.size() + 64 * result.rows.size();
  return likely < kSmallest ? kSmallest : likely > kLargest ? kLargest : likely;
}

// The echo of a row line, without its line end, to `to`; returns its end.
char* echo_line(std::string_view line, const ValueCopier& copier, char* to) {
  // Only spaces around values change in the echo: a line without any is
  // copied as it is.
  if (line.find(' ') == std::string_view::npos) {
    std::memcpy(to, line.data(), line.size());
    to += line.size();
  } else {
    bool first = true;
    for_each_value(line, [&](std::string_view value) {
      if (!first) *to++ = ',';
      first = false;
      to = copier.copy(value, to);
    });
  }
  *to++ = '\n';
  return to;
}

// The echo of the row lines in `rows_text` (whole lines) to `to`, which has
// room for rows_text.size() + 1 + ValueCopier::kShort bytes; returns its end.
// A line without a space or a carriage return is its own echo: the lines
// before the next line that holds either are copied at once, and that line
// is echoed on its own.
char* echo_rows(std::string_view rows_text, const ValueCopier& copier, char* to) {
  constexpr size_t kNone = std::string_view::npos;
  size_t space = rows_text.find(' '), carriage_return = rows_text.find('\r');
  size_t at = 0;  // where a line starts
  while (at < rows_text.size()) {
    const size_t special = std::min(space, carriage_return);
    // The start of the line that holds `special`, or the end.
    const size_t plain = special == kNone ? rows_text.size() : std::max(at, rows_text.rfind('\n', special) + 1);
    std::memcpy(to, rows_text.data() + at, plain - at);
    to += plain - at;
    if (special == kNone) {
      if (to[-1] != '\n') *to++ = '\n';  // a last line without a line end
      return to;
    }
    std::string_view rest = rows_text.substr(plain), line;
    next_line(rest, line);
    to = echo_line(line, copier, to);
    at = rows_text.size() - rest.size();
    if (space < at) space = rows_text.find(' ', at);
    if (carriage_return < at) carriage_return = rows_text.find('\r', at);
  }
  return to;
}

// Writes the echo of a table's row lines, formatted by pieces on all
// threads and handed on in order.
void write_table_rows(const InputTable& table, const ValueCopier& copier, OutputBuffer& out,
                      const std::function<void(std::string_view)>& sink) {
  std::string_view rest = table.rows_text;
  const size_t piece = piece_size(size_t{1} << 20), batch = std::max<size_t>(1, 2 * thread_count());
  std::vector<std::string_view> texts;
  // The batch's pieces are formatted side by side into one array, which the
  // result's window can take over once the echo is done.
  BulkVector<char> formatted;
  std::vector<size_t> starts(batch + 1), ends(batch);
  while (!rest.empty()) {
    // The next pieces of about `piece` bytes each, cut after a line end.
    texts.clear();
    while (!rest.empty() && texts.size() < batch) {
      size_t cut = rest.size() <= piece ? rest.size() : rest.find('\n', piece - 1);
      cut = cut == std::string_view::npos ? rest.size() : std::min(cut + 1, rest.size());
      texts.push_back(rest.substr(0, cut));
      rest.remove_prefix(cut);
    }
    if (texts.size() == 1) {
      // One piece, as a small table makes: formatted in place.
      out.advance(echo_rows(texts[0], copier, out.room(texts[0].size() + 1 + ValueCopier::kShort)));
      continue;
    }
    out.flush();
    for (size_t k = 0; k < texts.size(); ++k) starts[k + 1] = starts[k] + texts[k].size() + 1 + ValueCopier::kShort;
    if (formatted.size() < starts[texts.size()]) formatted.resize(starts[texts.size()]);
    run_tasks(texts.size(), [&](size_t k) {
      ends[k] = static_cast<size_t>(echo_rows(texts[k], copier, formatted.data() + starts[k]) - formatted.data());
    });
    for (size_t k = 0; k < texts.size(); ++k) sink(std::string_view(formatted.data() + starts[k], ends[k] - starts[k]));
  }
}

// The positions of the columns that the result takes from one of the joined
// relations.
std::vector<size_t> positions_from(const MatchingPairs& pairs, bool left) {
  std::vector<size_t> positions;
  for (const ColumnSource& s : pairs.sources)
    if (s.from_left == left) positions.push_back(s.position);
  return positions;
}

// The bytes of a row's values at `positions`.
uint64_t value_bytes(const Relation& relation, const std::vector<size_t>& positions, size_t row) {
  uint64_t sum = 0;
  for (size_t position : positions) sum += relation.cell(row, position).size();
  return sum;
}

// The lengths of result rows: their values, a comma between two, and a line
// end. The left rows come in order, so each left row's bytes are summed once,
// from cells read in order. The right rows come in no order: when the pairs
// are many, each right row's bytes are summed beforehand into an array,
// which lies far closer together than the rows' cells.
class RowLengths {
 public:
  explicit RowLengths(const MatchingPairs& pairs)
      : pairs_(pairs),
        left_positions_(positions_from(pairs, true)),
        right_positions_(positions_from(pairs, false)),
        separators_(std::max<size_t>(pairs.sources.size(), 1)) {
    const Relation& right = *pairs.right;
    if (pairs.size() < right.row_count / 2) return;
    right_bytes_.resize(right.row_count);
    parallel_for(right.row_count, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
      for (size_t row = begin; row < end; ++row)
        right_bytes_[row] =
            static_cast<uint32_t>(std::min<uint64_t>(value_bytes(right, right_positions_, row), kManyBytes));
    });
  }

  // Sets lengths[pair] for each pair in [begin, end); returns their sum, or
  // `limit` if that is less.
  uint64_t measure(size_t begin, size_t end, uint64_t* lengths, uint64_t limit) const {
    uint64_t sum = 0, left_bytes = 0;
    size_t last_left = std::numeric_limits<size_t>::max();
    // The right rows come in no order: their bytes are fetched ahead, unless
    // the array is small enough to stay in the caches.
    const size_t ahead = right_bytes_.size() > kRowsThatStayInCache ? kPrefetchDistance : 0;
    for (size_t p = begin; p < end; ++p) {
      if (ahead > 0 && p + ahead < end) prefetch(&right_bytes_[pairs_.right_rows[p + ahead]]);
      const uint32_t left = pairs_.left_rows[p];
      if (left != last_left) {
        left_bytes = value_bytes(*pairs_.left, left_positions_, left);
        last_left = left;
      }
      lengths[p] = separators_ + left_bytes + right_bytes(pairs_.right_rows[p]);
      sum = std::min(sum + lengths[p], limit);
    }
    return sum;
  }

 private:
  // A right row's bytes too many for the array are summed from its cells.
  static constexpr uint32_t kManyBytes = std::numeric_limits<uint32_t>::max();
  uint64_t right_bytes(uint32_t row) const {
    if (!right_bytes_.empty() && right_bytes_[row] != kManyBytes) return right_bytes_[row];
    return value_bytes(*pairs_.right, right_positions_, row);
  }

  const MatchingPairs& pairs_;
  std::vector<size_t> left_positions_, right_positions_;
  size_t separators_;
  BulkVector<uint32_t> right_bytes_;
};

// The right relation's values that the result takes, gathered row by row
// into slots of a fixed size: a slot holds the values' lengths, a byte
// each, then their bytes. The right rows come in no order, and a right row
// read from the relation costs two reads from all over memory (its cells,
// then its values in the text); a slot costs one, from an array much smaller
// than the text. Gathered only when the pairs outnumber the right rows, and
// when every right row's values fit a slot of at most kLargestSlot bytes.
class RightSlots {
 public:
  explicit RightSlots(const MatchingPairs& pairs) : positions_(positions_from(pairs, false)) {
    const Relation& right = *pairs.right;
    const size_t rows = right.row_count, count = positions_.size();
    if (count == 0 || pairs.size() < rows) return;
    const size_t pieces = piece_count(rows, piece_size(1 << 16));
    std::vector<size_t> need(pieces, 0);
    run_tasks(pieces, [&](size_t k) {
      for (size_t row = piece_begin(rows, pieces, k), end = piece_begin(rows, pieces, k + 1); row < end; ++row) {
        size_t bytes = count;
        for (const size_t position : positions_) bytes += right.cell_at(row, position).length;
        need[k] = std::max(need[k], bytes);
      }
    });
    const size_t most = *std::max_element(need.begin(), need.end());
    if (most > kLargestSlot) return;  // a kLongValue length is larger still
    shift_ = most <= 8 ? 3 : most <= 16 ? 4 : most <= 32 ? 5 : 6;
    // A short copy reads kShort bytes from a value's start: the last slot
    // has that many after it.
    slots_ = BulkVector<char>((rows << shift_) + ValueCopier::kShort);
    // The rows' cells come in order, but their values may not (the rows of
    // an inner join's result point anywhere in the text): the values are
    // fetched ahead, unless the relation stays in the caches.
    const size_t ahead = rows > kRowsThatStayInCache ? kPrefetchDistance : 0;
    parallel_for(rows, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
      for (size_t row = begin; row < end; ++row) {
        if (ahead > 0 && row + ahead < end)
          for (const size_t position : positions_)
            prefetch(right.text.data() + right.cell_at(row + ahead, position).offset);
        char* slot = slots_.data() + (row << shift_);
        char* to = slot + count;
        for (size_t j = 0; j < count; ++j) {
          const std::string_view value = right.cell(row, positions_[j]);
          slot[j] = static_cast<char>(value.size());
          std::memcpy(to, value.data(), value.size());
          to += value.size();
        }
      }
    });
  }

  bool empty() const { return slots_.empty(); }
  const char* slot(uint32_t row) const { return slots_.data() + (size_t{row} << shift_); }
  size_t count() const { return positions_.size(); }

 private:
  static constexpr size_t kLargestSlot = 64;
  std::vector<size_t> positions_;
  int shift_ = 0;
  BulkVector<char> slots_;
};

// Formats the row of `pair` at `to` and returns its end; or, given a
// `limit`, returns nullptr as soon as the row (and the bytes that a short
// copy writes past a value) would reach past it. With `slots` not empty, the
// right row's values come from its slot, copied by `slot_copier`.
char* put_row(const MatchingPairs& pairs, uint32_t pair, const ValueCopier& copier, char* to,
              const char* limit = nullptr, const RightSlots* slots = nullptr,
              const ValueCopier* slot_copier = nullptr) {
  bool first = true;
  auto put = [&](std::string_view value, const ValueCopier& by) {
    // Room for the value, a comma or the line end, and a short copy's slack.
    if (limit != nullptr && value.size() + 1 + ValueCopier::kShort > static_cast<size_t>(limit - to)) return false;
    if (!first) *to++ = ',';
    first = false;
    to = by.copy(value, to);
    return true;
  };
  if (slots != nullptr && !slots->empty()) {
    const Relation& left = *pairs.left;
    const uint32_t l = pairs.left_rows[pair];
    const char* slot = slots->slot(pairs.right_rows[pair]);
    const char* value = slot + slots->count();
    size_t j = 0;
    for (const ColumnSource& s : pairs.sources) {
      if (s.from_left) {
        if (!put(left.cell(l, s.position), copier)) return nullptr;
      } else {
        const size_t length = static_cast<uint8_t>(slot[j++]);
        if (!put(std::string_view(value, length), *slot_copier)) return nullptr;
        value += length;
      }
    }
  } else {
    bool fits = true;
    pairs.for_each_value(pair, [&](std::string_view value) {
      if (fits) fits = put(value, copier);
    });
    if (!fits) return nullptr;
  }
  *to++ = '\n';
  return to;
}

// Formats the row of `pair` at `to`, which has room for it and kShort bytes
// more, when its right values are in `slots` and each of its left values
// is at most kShort bytes with kShort bytes of `text_end` after its start:
// each value copied as one block, with none of put_row's checks of room.
// Returns the row's end, or nullptr (having written at most that room) for
// a row that is not such.
char* put_short_row(const MatchingPairs& pairs, uint32_t pair, const RightSlots& slots, const char* text_end,
                    char* to) {
  constexpr size_t kShort = ValueCopier::kShort;
  const Relation& left = *pairs.left;
  const uint32_t l = pairs.left_rows[pair];
  const char* slot = slots.slot(pairs.right_rows[pair]);
  const char* right_value = slot + slots.count();
  bool first = true;
  for (const ColumnSource& s : pairs.sources) {
    if (!first) *to++ = ',';
    first = false;
    const char* value;
    size_t length;
    if (s.from_left) {
      const Cell cell = left.cell_at(l, s.position);
      value = left.text.data() + cell.offset;
      length = cell.length;
      if (length > kShort || text_end - value < static_cast<std::ptrdiff_t>(kShort)) return nullptr;
    } else {
      length = static_cast<uint8_t>(*slot++);
      value = right_value;
      right_value += length;
      if (length > kShort) return nullptr;
    }
    std::memcpy(to, value, kShort);
    to += length;
  }
  *to++ = '\n';
  return to;
}

// Writes the rows of a join result. Reading the rows in sorted order would
// fetch their cells and values from all over the input, a cache miss or
// more per row once the input outgrows the caches. Instead each row's place
// in the output is worked out first, and the rows are then formatted in
// generation order, which reads the relations nearly in order, into a window
// of the output at a time.
// where[pair], once rows are placed: kPlaced and the offset of the pair's row
// in the result's text; a pair whose row is not written has no kPlaced.
constexpr uint64_t kPlaced = uint64_t{1} << 63;
// Rows placed by pieces hold their piece's number from this bit up.
constexpr int kPieceShift = 48;
constexpr uint64_t kLocalLimit = uint64_t{1} << kPieceShift;

// Sets where[pair] to the length of each pair's row; returns their sum, or
// `limit` when it reaches that.
uint64_t measure_rows(const MatchingPairs& pairs, uint64_t* where, uint64_t limit) {
  const RowLengths lengths(pairs);
  const size_t n = pairs.size();
  std::vector<uint64_t> sums(piece_count(n, piece_size(1 << 16)));
  parallel_for(n, piece_size(1 << 16),
               [&](size_t begin, size_t end, size_t k) { sums[k] = lengths.measure(begin, end, where, limit); });
  uint64_t all_lengths = 0;
  for (const uint64_t sum : sums) all_lengths = std::min(all_lengths + sum, limit);
  return all_lengths;
}

// Places the rows of `rows` (pairs, in row order), whose lengths `where`
// holds, one after another; returns the length of them all. The rows are
// placed by pieces of the row order at once, each from offset 0 with its
// number in the bits from kPieceShift up, and the pieces' starts added
// afterwards in generation order: one pass in row order, each of whose steps
// is a cache miss once the result outgrows the caches, where summing each
// piece first would take a second. The lengths of all pairs' rows bound every
// piece's offsets; when they might not fit below kPieceShift, the rows are
// placed in one piece (`one_piece`).
uint64_t place_rows(const BulkVector<uint32_t>& order, BulkVector<uint64_t>& where, bool one_piece) {
  constexpr uint64_t kMostPieces = uint64_t{1} << (63 - kPieceShift);
  const size_t n = where.size(), m = order.size();
  const uint32_t* rows = order.data();
  size_t pieces = one_piece ? 1 : piece_count(m, 1 << 16);
  if (pieces >= kMostPieces) pieces = 1;
  std::vector<uint64_t> piece_start(pieces + 1, 0);
  run_tasks(pieces, [&](size_t k) {
    const size_t begin = piece_begin(m, pieces, k), end = piece_begin(m, pieces, k + 1);
    const uint64_t mark = kPlaced | uint64_t{k} << kPieceShift;
    uint64_t offset = 0;
    for (size_t i = begin; i < end; ++i) {
      if (i + kPrefetchDistance < end) prefetch<1>(&where[rows[i + kPrefetchDistance]]);
      uint64_t& slot = where[rows[i]];
      const uint64_t length = slot;
      slot = mark | offset;
      offset += length;
    }
    piece_start[k + 1] = offset;
  });
  for (size_t k = 0; k < pieces; ++k) piece_start[k + 1] += piece_start[k];
  if (pieces > 1) {
    parallel_for(n, piece_size(1 << 16), [&](size_t begin, size_t end, size_t) {
      for (size_t p = begin; p < end; ++p) {
        const uint64_t slot = where[p];
        if (slot & kPlaced)
          where[p] = kPlaced | (piece_start[(slot & ~kPlaced) >> kPieceShift] + (slot & (kLocalLimit - 1)));
      }
    });
  }
  return piece_start[pieces];
}

// Windows of consecutive rows: window w holds the rows that start in
// [w, w + 1) * bytes, the bytes [bounds[w], bounds[w + 1]); `largest` is the
// size of the largest.
struct Windows {
  uint64_t bytes = 0, largest = 0;
  std::vector<uint64_t> bounds;
  size_t count() const { return bounds.size() - 1; }
};

// The windows of a result of `total` bytes, its rows placed in `where`, from
// relations over `input_size` bytes of text. Each window reads the relations once more,
// so they are as few as the memory allows: two windows, one formatted while
// the other is written, take about half as much memory as the input text (a
// row longer than that, at most), or an eighth of the result when that is
// larger.
Windows cut_windows(const BulkVector<uint32_t>& rows, const BulkVector<uint64_t>& where, uint64_t total,
                    size_t input_size) {
  Windows windows;
  windows.bytes = std::max<uint64_t>({piece_size(size_t{2} << 20), total / 16, input_size / 4, 1});
  const size_t m = rows.size();
  const size_t count = static_cast<size_t>((total + windows.bytes - 1) / windows.bytes);
  auto offset_of_row = [&](size_t i) { return i == m ? total : where[rows[i]] & ~kPlaced; };
  windows.bounds.resize(count + 1);
  for (size_t w = 0; w <= count; ++w) {
    // The first row that starts at or after the window's first byte.
    size_t first = 0, past = m;
    while (first < past) {
      const size_t middle = first + (past - first) / 2;
      if (offset_of_row(middle) < w * windows.bytes) {
        first = middle + 1;
      } else {
        past = middle;
      }
    }
    windows.bounds[w] = offset_of_row(first);
    if (w > 0) windows.largest = std::max(windows.largest, windows.bounds[w] - windows.bounds[w - 1]);
  }
  return windows;
}

// Formats the rows of the pairs that pairs_in[begin, end) lists (in
// generation order), placed by `where` in the window that starts at `low`
// of the result's text, at start + their place.
void format_window_rows(const MatchingPairs& pairs, const uint64_t* where, const uint32_t* pairs_in, uint64_t low,
                        char* start, size_t begin, size_t end, const ValueCopier& copier, const ValueCopier& exact,
                        const RightSlots& slots) {
  char local[256 + ValueCopier::kShort];
  // Fetch the cells of pairs ahead, and their values half as far; unless
  // the rows are few enough to stay in the caches (a product's), where
  // fetching ahead only costs instructions. A right row in a slot is one
  // fetch, as far ahead as the cells.
  // The line where a row goes is fetched once its place is known. When the
  // window's pairs are spread over all pairs (at most every second pair in
  // their span), their row numbers and places, read in increasing order but
  // lines apart, are fetched twice as far ahead, and so are the left rows'
  // values, which the left rows' order no longer brings in order; pairs
  // close together (a result ordered as it was generated) are read in order
  // and need neither.
  const size_t ahead = pairs.left->row_count + pairs.right->row_count > kRowsThatStayInCache ? kPrefetchDistance : 0;
  const bool spread = ahead > 0 && end > begin && size_t{pairs_in[end - 1] - pairs_in[begin]} >= 2 * (end - begin);
  const ValueCopier padded = ValueCopier::padded();
  // Rows of values of at most kShort bytes each fit `local`, which no row of
  // more columns is tried in.
  const bool short_rows =
      !slots.empty() && !pairs.sources.empty() && pairs.sources.size() * (ValueCopier::kShort + 1) <= 256;
  const char* const text_end = pairs.left->text.data() + pairs.left->text.size();
  const std::vector<size_t> left_positions = slots.empty() ? std::vector<size_t>() : positions_from(pairs, true);
  for (size_t i = begin; i < end; ++i) {
    if (ahead > 0) {
      if (spread && i + 2 * ahead < end) {
        const uint32_t later = pairs_in[i + 2 * ahead];
        pairs.prefetch_rows(later);
        prefetch(where + later);
      }
      if (i + ahead < end) prefetch<1>(start + (where[pairs_in[i + ahead]] - kPlaced - low));
      if (slots.empty()) {
        if (i + ahead < end) pairs.prefetch_cells(pairs_in[i + ahead]);
        if (i + ahead / 2 < end) pairs.prefetch_values(pairs_in[i + ahead / 2]);
      } else {
        if (i + ahead < end) {
          const uint32_t next = pairs_in[i + ahead];
          prefetch(pairs.left->row_cells(pairs.left_rows[next]));
          prefetch(slots.slot(pairs.right_rows[next]));
        }
        if (spread && i + ahead / 2 < end) {
          const uint32_t l = pairs.left_rows[pairs_in[i + ahead / 2]];
          for (const size_t position : left_positions)
            prefetch(pairs.left->text.data() + pairs.left->cell_at(l, position).offset);
        }
      }
    }
    const uint32_t pair = pairs_in[i];
    const uint64_t place = where[pair] - kPlaced - low;
    // A row formatted in place could overwrite the start of a row that
    // follows it: short rows are formatted aside, then copied; long ones are
    // formatted in place with exact copies.
    const char* row_end = short_rows ? put_short_row(pairs, pair, slots, text_end, local) : nullptr;
    if (row_end == nullptr) row_end = put_row(pairs, pair, copier, local, local + sizeof local, &slots, &padded);
    if (row_end != nullptr) {
      std::memcpy(start + place, local, static_cast<size_t>(row_end - local));
    } else {
      put_row(pairs, pair, exact, start + place, nullptr, &slots, &exact);
    }
  }
}

// The placed pairs by window, each window's in generation order:
// pairs[first[w], first[w + 1]) start in window w. One pass over the
// places sorts them by window (a counting sort, a piece of the pairs on
// each thread), so that each window reads only its own pairs' places.
struct PairsByWindow {
  BulkVector<uint32_t> pairs;
  std::vector<size_t> first;
};

PairsByWindow pairs_by_window(const BulkVector<uint64_t>& where, const Windows& windows, size_t placed) {
  const size_t n = where.size(), count = windows.count();
  auto window_of = [&](uint64_t slot) {
    return static_cast<size_t>(((slot & ~kPlaced) - windows.bounds[0]) / windows.bytes);
  };
  const size_t pieces = piece_count(n, piece_size(1 << 16));
  // counts[k * count + w]: the pairs of piece k in window w; then where
  // piece k's pairs of window w go.
  std::vector<size_t> counts(pieces * count, 0);
  run_tasks(pieces, [&](size_t k) {
    size_t* piece_counts = counts.data() + k * count;
    for (size_t p = piece_begin(n, pieces, k), end = piece_begin(n, pieces, k + 1); p < end; ++p)
      if (where[p] & kPlaced) ++piece_counts[window_of(where[p])];
  });
  PairsByWindow by_window{BulkVector<uint32_t>(placed), std::vector<size_t>(count + 1, 0)};
  size_t at = 0;
  for (size_t w = 0; w < count; ++w) {
    by_window.first[w] = at;
    for (size_t k = 0; k < pieces; ++k) {
      const size_t here = counts[k * count + w];
      counts[k * count + w] = at;
      at += here;
    }
  }
  by_window.first[count] = at;
  run_tasks(pieces, [&](size_t k) {
    size_t* next = counts.data() + k * count;
    for (size_t p = piece_begin(n, pieces, k), end = piece_begin(n, pieces, k + 1); p < end; ++p)
      if (where[p] & kPlaced) by_window.pairs[next[window_of(where[p])]++] = static_cast<uint32_t>(p);
  });
  return by_window;
}

// Formats the windows one after another and hands them to `sink`. One
// window, as a small result makes, is formatted in the output buffer. More
// take turns in two buffers of their own: while the pieces of one window are
// formatted, a thread hands on the window before it, whole, and then joins
// in, so that the cores do not stand idle while the kernel copies a window
// into the output file. Rows far longer than a window make windows far
// larger than it: they go through one buffer, each window handed on before
// the next is formatted. `placed` pairs give rows.
void format_windows(const MatchingPairs& pairs, const BulkVector<uint64_t>& where, size_t placed,
                    const Windows& windows, const ValueCopier& copier, OutputBuffer& out,
                    const std::function<void(std::string_view)>& sink) {
  const ValueCopier exact({}, true);
  const size_t count = windows.count();
  const uint64_t largest = windows.largest;
  const PairsByWindow by_window = pairs_by_window(where, windows, placed);
  const RightSlots slots(pairs);
  const bool take_turns = count > 1 && largest <= windows.bytes + windows.bytes / 4;
  BulkVector<char> buffers(count == 1 ? 0 : take_turns ? 2 * largest : largest);
  if (count > 1) out.flush();
  std::string_view formatted;  // the last window formatted, not yet handed on
  for (size_t w = 0; w < count; ++w) {
    const uint64_t low = windows.bounds[w], high = windows.bounds[w + 1];
    if (low == high) continue;  // no row starts in the window
    // The buffer that the window before did not take.
    char* const memory = count == 1                           ? out.room(largest)
                         : formatted.data() == buffers.data() ? buffers.data() + largest
                                                              : buffers.data();
    const size_t first = by_window.first[w], size = by_window.first[w + 1] - first;
    const size_t pieces = piece_count(size, piece_size(1 << 16));
    // Task 0 hands on the window before; task k > 0 formats piece k - 1.
    // With no window to hand on, task 0 is left out, so that a small result
    // of one piece starts no thread.
    const size_t first_task = formatted.empty() ? 1 : 0;
    run_tasks(pieces + 1 - first_task, [&](size_t task) {
      const size_t k = task + first_task;
      if (k == 0) {
        sink(formatted);
      } else {
        format_window_rows(pairs, where.data(), by_window.pairs.data() + first, low, memory,
                           piece_begin(size, pieces, k - 1), piece_begin(size, pieces, k), copier, exact, slots);
      }
    });
    if (count == 1) {
      out.advance(memory + (high - low));
    } else if (take_turns) {
      formatted = std::string_view(memory, high - low);
    } else {
      sink(std::string_view(memory, high - low));
    }
  }
  if (!formatted.empty()) sink(formatted);
}

// Formats the rows of pairs [begin, end), in that order, into `buffer` from
// its start, growing it as they need; returns their bytes. A row is
// formatted in place with room for the most that put_short_row, or put_row
// into a limit, writes; a longer row is measured and copied exactly.
size_t format_rows_in_order(const MatchingPairs& pairs, size_t begin, size_t end, const ValueCopier& copier,
                            const RightSlots& slots, BulkVector<char>& buffer) {
  constexpr size_t kRowRoom = 256 + 2 * ValueCopier::kShort;
  const ValueCopier padded = ValueCopier::padded(), exact({}, true);
  const bool short_rows =
      !slots.empty() && !pairs.sources.empty() && pairs.sources.size() * (ValueCopier::kShort + 1) <= 256;
  const char* const text_end = pairs.left->text.data() + pairs.left->text.size();
  // The left rows come in order; the right rows, or their slots, in none:
  // fetched ahead, unless the relations stay in the caches.
  const size_t ahead = pairs.left->row_count + pairs.right->row_count > kRowsThatStayInCache ? kPrefetchDistance : 0;
  size_t used = 0;
  auto make_room = [&](size_t bytes) {
    if (buffer.size() - used < bytes) buffer.resize(std::max(2 * buffer.size(), used + bytes));
  };
  for (size_t p = begin; p < end; ++p) {
    const uint32_t pair = static_cast<uint32_t>(p);
    if (ahead > 0) {
      if (slots.empty()) {
        if (p + ahead < end) pairs.prefetch_cells(pair + static_cast<uint32_t>(ahead));
        if (p + ahead / 2 < end) pairs.prefetch_values(pair + static_cast<uint32_t>(ahead / 2));
      } else if (p + ahead < end) {
        prefetch(slots.slot(pairs.right_rows[p + ahead]));
      }
    }
    make_room(kRowRoom);
    char* const to = buffer.data() + used;
    const char* row_end = short_rows ? put_short_row(pairs, pair, slots, text_end, to) : nullptr;
    if (row_end == nullptr) row_end = put_row(pairs, pair, copier, to, buffer.data() + buffer.size(), &slots, &padded);
    if (row_end == nullptr) {
      uint64_t bytes = std::max<size_t>(pairs.sources.size(), 1);
      pairs.for_each_value(pair, [&](std::string_view value) { bytes += value.size(); });
      make_room(static_cast<size_t>(bytes));
      row_end = put_row(pairs, pair, exact, buffer.data() + used, nullptr, &slots, &exact);
    }
    used = static_cast<size_t>(row_end - buffer.data());
  }
  return used;
}

// Writes the rows of a result whose row order is its generation order (every
// pair kept): pieces of the pairs formatted side by side on all threads,
// each into a buffer of its own, and handed on in order, without the places
// and windows that rows in any other order need. While a batch of pieces is
// formatted, a thread hands on the batch before it, and then joins in. The
// pieces are so many that the buffers of two batches hold about an eighth of
// the result, as two windows of a sixteenth do.
void write_rows_as_generated(const MatchingPairs& pairs, const ValueCopier& copier, OutputBuffer& out,
                             const std::function<void(std::string_view)>& sink) {
  const RightSlots slots(pairs);
  const size_t n = pairs.size(), batch = std::max<size_t>(1, 2 * thread_count());
  const size_t pieces = std::max<size_t>(1, n / std::max(piece_size(kPairsPerPiece), n / (16 * batch)));
  // Two sets of buffers: one formatted while the other is handed on.
  std::vector<BulkVector<char>> buffers(2 * batch);
  std::vector<size_t> used(2 * batch, 0);
  out.flush();
  size_t handed = 0, formatted = 0;  // the pieces handed on, and formatted
  auto hand_on_formatted = [&] {
    for (size_t j = handed; j < formatted; ++j) {
      const size_t b = j % (2 * batch);
      sink(std::string_view(buffers[b].data(), used[b]));
    }
  };
  for (size_t first = 0; first < pieces; first += batch) {
    const size_t count = std::min(batch, pieces - first), set = (first / batch) % 2 * batch;
    const size_t first_task = handed == formatted ? 1 : 0;
    run_tasks(count + 1 - first_task, [&](size_t task) {
      const size_t k = task + first_task;
      if (k == 0) return hand_on_formatted();
      const size_t b = set + k - 1, begin = piece_begin(n, pieces, first + k - 1);
      const size_t end = piece_begin(n, pieces, first + k);
      constexpr size_t kFirstBytesPerRow = 32;  // grown as the rows need
      if (buffers[b].empty()) buffers[b].resize((end - begin) * kFirstBytesPerRow);
      used[b] = format_rows_in_order(pairs, begin, end, copier, slots, buffers[b]);
    });
    handed = formatted;
    formatted = first + count;
  }
  hand_on_formatted();
}

// Writes the rows of `result`, whose values `copier` copies, from relations
// whose text is `text_size` bytes in all.
void write_result_rows(ResultTable& result, const ValueCopier& copier, size_t text_size, OutputBuffer& out,
                       const std::function<void(std::string_view)>& sink) {
  if (result.rows.empty()) return;
  if (result.pairs.size() >= 2 * piece_size(kPairsPerPiece) && in_generation_order(result.rows, result.pairs.size())) {
    result.rows = BulkVector<uint32_t>();
    give_back_heap_top();
    return write_rows_as_generated(result.pairs, copier, out, sink);
  }
  BulkVector<uint64_t> where(result.pairs.size());
  const uint64_t all_lengths = measure_rows(result.pairs, where.data(), kLocalLimit);
  const uint64_t total = place_rows(result.rows, where, all_lengths >= kLocalLimit);
  const Windows windows = cut_windows(result.rows, where, total, text_size);
  // From here on the pairs know their places: the row order is let go, to
  // make room for the window. The row order and the row lengths may sit at
  // the top of malloc's heap, which the window cannot use: their pages go
  // back before the window takes fresh ones.
  const size_t placed = result.rows.size();
  result.rows = BulkVector<uint32_t>();
  give_back_heap_top();
  format_windows(result.pairs, where, placed, windows, copier, out, sink);
}

}  // namespace

void write_output(const ParsedInput& input, ResultTable result, const std::function<void(std::string_view)>& sink,
                  bool echo) {
  // The smaller arrays of the join and order stages, freed, may sit at the
  // top of malloc's heap, which the large arrays of this stage cannot use:
  // their pages go back first.
  give_back_heap_top();
  OutputBuffer out(sink, buffer_size(input, result));
  const ValueCopier copier(input.text);
  if (echo) {
    std::ostringstream expression;
    expression << input.expression << "\n\n";
    out.put(expression.str());
    for (size_t t = 0; t < input.tables.size(); ++t) {
      const InputTable& table = input.tables[t];
      if (t > 0) out.put('\n');
      out.put(schema_line(table.schema.name, table.schema.attributes));
      out.put('\n');
      write_table_rows(table, copier, out, sink);
    }
    out.put('\n');
  }
  out.put(schema_line("result", result.pairs.columns));
  out.put('\n');
  write_result_rows(result, copier, input.text.size(), out, sink);
  out.flush();
}

void write_result_rows(ResultTable result, size_t text_size, const std::function<void(std::string_view)>& sink) {
  constexpr size_t kSmallest = 1 << 12, kLargest = 1 << 20;
  OutputBuffer out(sink, std::clamp<size_t>(text_size + 64 * result.rows.size(), kSmallest, kLargest));
  write_result_rows(result, ValueCopier::padded(), text_size, out, sink);
  out.flush();
}

void append_rows_echo(std::string_view rows_text, std::string& out) {
  const size_t start = out.size();
  out.resize(start + rows_text.size() + 1 + ValueCopier::kShort);
  char* end = echo_rows(rows_text, ValueCopier(rows_text), out.data() + start);
  out.resize(static_cast<size_t>(end - out.data()));
}

}  // namespace natjoin

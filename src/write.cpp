// The output text, written through one buffer.
#include "write.h"

#include <cstring>
#include <memory>
#include <sstream>

#include "values.h"

namespace natjoin {

namespace {

// Collects output text and hands it on in pieces of its size. Never
// zero-filled: a buffer is written before it is read.
class OutputBuffer {
 public:
  // `text` is the input text, which every value put with put_value() lies in.
  OutputBuffer(const std::function<void(std::string_view)>& sink, std::string_view text, size_t size)
      : sink_(sink), text_end_(text.data() + text.size()), buffer_(new char[size + kShort]), size_(size) {}

  // put() for a piece of the input text: short values are copied as one
  // fixed-size block, which is much faster than a copy of variable length.
  void put_value(std::string_view value) {
    if (value.empty()) return;
    if (value.size() <= kShort && static_cast<size_t>(text_end_ - value.data()) >= kShort) {
      if (used_ + kShort > size_) flush();
      std::memcpy(buffer_.get() + used_, value.data(), kShort);
      used_ += value.size();
    } else {
      put(value);
    }
  }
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
  // Puts the values that for_each(visit) hands to visit, joined by ",", and
  // a line end.
  template <typename ForEach>
  void put_row(ForEach&& for_each) {
    bool first = true;
    for_each([&](std::string_view value) {
      if (!first) put(',');
      first = false;
      put_value(value);
    });
    put('\n');
  }
  // Hands on what the buffer holds.
  void flush() {
    if (used_ > 0) sink_(std::string_view(buffer_.get(), used_));
    used_ = 0;
  }

 private:
  static constexpr size_t kShort = 16;  // the buffer holds this much more than size_
  const std::function<void(std::string_view)>& sink_;
  const char* text_end_;
  std::unique_ptr<char[]> buffer_;
  size_t size_;
  size_t used_ = 0;
};

constexpr size_t kPrefetchDistance = 16;

// The size of the output buffer: 1 MiB, or less for a small output, whose
// size the input and the result's rows bound roughly, so that a small run
// costs no large allocation.
size_t buffer_size(const ParsedInput& input, const ResultTable& result) {
  constexpr size_t kSmallest = 1 << 12, kLargest = 1 << 20;
  const size_t likely = input.text.size() + 64 * result.rows.size();
  return likely < kSmallest ? kSmallest : likely > kLargest ? kLargest : likely;
}

}  // namespace

void write_output(const ParsedInput& input, const ResultTable& result,
                  const std::function<void(std::string_view)>& sink) {
  OutputBuffer out(sink, input.text, buffer_size(input, result));
  std::ostringstream expression;
  expression << input.expression << "\n\n";
  out.put(expression.str());
  for (size_t t = 0; t < input.tables.size(); ++t) {
    const InputTable& table = input.tables[t];
    if (t > 0) out.put('\n');
    out.put(schema_line(table.schema.name, table.schema.attributes));
    out.put('\n');
    for_each_row_line(table, [&](std::string_view line) {
      // Only spaces around values change in the echo: a line without any
      // is written as it is.
      if (line.find(' ') == std::string_view::npos) {
        out.put(line);
        out.put('\n');
      } else {
        out.put_row([&](auto&& visit) { for_each_value(line, visit); });
      }
    });
  }
  out.put('\n');
  out.put(schema_line("result", result.pairs.columns));
  out.put('\n');
  const MatchingPairs& pairs = result.pairs;
  const size_t row_count = result.rows.size();
  for (size_t row = 0; row < row_count; ++row) {
    // The rows are in sorted order, their pairs and values scattered: fetch
    // the row numbers of rows far ahead, the cells of nearer ones, and the
    // bytes of nearer ones still.
    if (row + 3 * kPrefetchDistance < row_count) pairs.prefetch_rows(result.rows[row + 3 * kPrefetchDistance]);
    if (row + 2 * kPrefetchDistance < row_count) pairs.prefetch_cells(result.rows[row + 2 * kPrefetchDistance]);
    if (row + kPrefetchDistance < row_count) pairs.prefetch_values(result.rows[row + kPrefetchDistance]);
    out.put_row([&](auto&& visit) { pairs.for_each_value(result.rows[row], visit); });
  }
  out.flush();
}

}  // namespace natjoin

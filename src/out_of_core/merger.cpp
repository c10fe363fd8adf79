// The k-way merge of runs by a tree of losers over their heads, the layer
// that keeps the first of equivalent rows, and the merge in passes.
#include "out_of_core/merger.h"

#include <algorithm>

namespace natjoin {

namespace {

// Three-way comparison of two rows of the same width from column `from` on.
int compare_values_from(const OrderedRow& a, const OrderedRow& b, size_t from) {
  for (size_t c = from; c < a.values.size(); ++c)
    if (const int order = compare_ordered(a.values[c], b.values[c]); order != 0) return order;
  return 0;
}

// Three-way comparison of the numbers that two prefixes share; `shared`
// is how many.
int compare_prefixes(const NumberPrefix& a, const NumberPrefix& b, size_t shared) {
  for (size_t c = 0; c < shared; ++c)
    if (a.numbers[c] != b.numbers[c]) return a.numbers[c] < b.numbers[c] ? -1 : 1;
  return 0;
}

// Whether a row's values are all within its prefix of numbers.
bool all_numbers(const OrderedRow& row) { return row.prefix.count == row.record.values.size(); }

}  // namespace

int compare_rows(const OrderedRow& a, const OrderedRow& b) {
  const size_t shared = std::min(a.prefix.count, b.prefix.count);
  if (const int order = compare_prefixes(a.prefix, b.prefix, shared); order != 0) return order;
  return compare_values_from(a, b, shared);
}

bool RunMerger::before(size_t a, size_t b) const {
  const HeadKey &x = keys_[a], &y = keys_[b];
  if (x.done || y.done) return !x.done;
  const size_t shared = std::min(x.prefix.count, y.prefix.count);
  if (const int order = compare_prefixes(x.prefix, y.prefix, shared); order != 0) return order < 0;
  if (shared < shape_.width)
    if (const int order = compare_values_from(heads_[a], heads_[b], shared); order != 0) return order < 0;
  if (x.tags[0] != y.tags[0]) return x.tags[0] < y.tags[0];
  if (x.tags[1] != y.tags[1]) return x.tags[1] < y.tags[1];
  return a < b;
}

RunMerger::RunMerger(const SpillFile& file, const std::vector<FileSpan>& runs, size_t width, size_t buffer)
    : shape_{2, width}, heads_(runs.size()), keys_(runs.size()), tree_(runs.size()) {
  readers_.reserve(runs.size());
  for (const FileSpan& run : runs) readers_.emplace_back(file, std::vector<FileSpan>{run}, shape_, buffer);
  if (runs.size() < 2) return;
  for (size_t r = 0; r < runs.size(); ++r) keys_[r].done = !advance(r);
  // Each node's winner, from the leaves up: node j's children are 2j and
  // 2j + 1, whatever the number of runs.
  const size_t count = runs.size();
  std::vector<size_t> winner(2 * count);
  for (size_t r = 0; r < count; ++r) winner[count + r] = r;
  for (size_t j = count - 1; j > 0; --j) {
    const size_t left = winner[2 * j], right = winner[2 * j + 1];
    const bool left_wins = before(left, right);
    winner[j] = left_wins ? left : right;
    tree_[j] = left_wins ? right : left;
  }
  tree_[0] = winner[1];
}

void RunMerger::replay(size_t run) {
  const size_t count = readers_.size();
  for (size_t node = (run + count) / 2; node > 0; node /= 2)
    if (before(tree_[node], run)) std::swap(tree_[node], run);
  tree_[0] = run;
}

bool RunMerger::advance(size_t run) {
  OrderedRow& head = heads_[run];
  head.values.resize(shape_.width);
  // Each value's order read as its end is found: a value of 1 to 18 digits
  // and nothing else, which most are, as its number in the same pass.
  const auto read_value = [&head](const char* at, const char* end, size_t column) {
    const char* const digits_end = at + std::min<std::ptrdiff_t>(end - at, 18);
    const char* p = at;
    int64_t number = 0;
    for (; p != digits_end && static_cast<unsigned char>(*p - '0') < 10; ++p) number = number * 10 + (*p - '0');
    if (p != at && p != end && *p == kValueSeparator) {
      head.values[column] = OrderedValue(std::string_view(at, static_cast<size_t>(p - at)), number);
      return p;
    }
    const char* const separator = find_first_of<kValueSeparator>(p, end);
    if (separator != end) head.values[column] = OrderedValue(std::string_view(at, static_cast<size_t>(separator - at)));
    return separator;
  };
  if (!readers_[run].next(head.record, read_value)) return false;
  head.read_prefix();
  HeadKey& key = keys_[run];
  key.prefix = head.prefix;
  key.tags[0] = head.record.tags[0];
  key.tags[1] = head.record.tags[1];
  return true;
}

const OrderedRow* RunMerger::next() {
  if (readers_.empty()) return nullptr;
  if (one_run()) {
    // Read through, without the tree.
    if (!advance(0)) return nullptr;
    bytes_read_ += heads_[0].record.bytes.size();
    return &heads_[0];
  }
  if (given_) {
    const size_t run = tree_[0];
    if (keys_[run].done) return nullptr;
    keys_[run].done = !advance(run);
    replay(run);
  }
  given_ = true;
  const size_t run = tree_[0];
  if (keys_[run].done) return nullptr;
  const OrderedRow& row = heads_[run];
  bytes_read_ += row.record.bytes.size();
  return &row;
}

const Record* FirstOfEquivalent::next() {
  for (;;) {
    const OrderedRow* row = rows_.next();
    if (row == nullptr) return nullptr;
    if (any_kept_ && equivalent_to_kept(*row)) {
      if (on_dropped_) on_dropped_(kept_.record, row->record);
      continue;
    }
    any_kept_ = true;
    keep(*row);
    return &row->record;
  }
}

bool FirstOfEquivalent::equivalent_to_kept(const OrderedRow& row) {
  if (!kept_ordered_ && !(all_numbers(kept_) && all_numbers(row))) {
    kept_.read_order();
    kept_ordered_ = true;
  }
  return compare_rows(kept_, row) == 0;
}

void FirstOfEquivalent::keep(const OrderedRow& row) {
  kept_text_.assign(row.record.bytes);
  kept_.record.tags[0] = row.record.tags[0];
  kept_.record.tags[1] = row.record.tags[1];
  kept_.record.weight = row.record.weight;
  kept_.record.bytes = kept_text_;
  // The same views, moved from the merger's buffer to the copy.
  const char* const from = row.record.bytes.data();
  kept_.record.values.resize(row.record.values.size());
  for (size_t c = 0; c < row.record.values.size(); ++c) {
    const std::string_view value = row.record.values[c];
    kept_.record.values[c] = std::string_view(kept_text_.data() + (value.data() - from), value.size());
  }
  // The values' order is read again only when the kept row or a row
  // compared with it holds more than numbers: rows of numbers alone compare
  // by their numbers.
  kept_.prefix = row.prefix;
  kept_ordered_ = false;
}

size_t merge_passes(size_t runs, size_t fan_in) {
  size_t passes = 1;
  for (; runs > fan_in; runs = (runs + fan_in - 1) / fan_in) ++passes;
  return passes;
}

namespace {

// How far a merge is, one percentage over all its passes: each pass reads
// every row (less the equivalent ones it drops), so each takes an equal
// share, and a pass that starts does not take the line back to 0%.
class MergeProgress {
 public:
  MergeProgress(Progress& progress, size_t passes) : progress_(progress), passes_(passes) {}
  // The next pass starts, over runs of `bytes` in all.
  void start_pass(uint64_t bytes) {
    ++started_;
    bytes_ = std::max<uint64_t>(bytes, 1);
  }
  // The pass has read `done` bytes of its runs.
  void show(uint64_t done) {
    done = std::min(done, bytes_);
    progress_.show("merging", (started_ - 1) * kShare + done * kShare / bytes_, passes_ * kShare);
  }

 private:
  static constexpr uint64_t kShare = 1 << 10;  // a pass's steps
  Progress& progress_;
  uint64_t passes_, started_ = 0, bytes_ = 1;
};

// Merges the runs `spans` of `file` into emit(record), as merge_in_passes
// does in its last pass (`last`), which keeps the first of equivalent rows
// and sees them all; an earlier pass keeps every row. `done` is what the
// pass had read before them.
void merge_group(const SpillFile& file, const std::vector<FileSpan>& spans, size_t width, const MergeSizes& sizes,
                 MergeProgress& progress, uint64_t done, const std::function<void(const Record&)>& emit, bool last,
                 const OnDropped& dropped) {
  const size_t buffer = static_cast<size_t>(
      std::clamp<uint64_t>(sizes.buffers / std::max<size_t>(spans.size(), 1), 4096, sizes.most_buffer));
  RunMerger merger(file, spans, width, buffer);
  FirstOfEquivalent kept(merger, dropped);
  for (;;) {
    const Record* record = nullptr;
    if (last) {
      record = kept.next();
    } else if (const OrderedRow* row = merger.next()) {
      record = &row->record;
    }
    if (record == nullptr) break;
    emit(*record);
    progress.show(done + merger.bytes_read());
  }
  progress.show(done + merger.bytes_read());  // rows dropped at the end count too
}

}  // namespace

void merge_in_passes(RunWriter::Runs runs, size_t width, const MergeSizes& sizes, const std::string& folder,
                     Progress& progress, const std::function<void(const Record&)>& emit, const OnDropped& dropped) {
  MergeProgress merging(progress, merge_passes(runs.spans.size(), sizes.fan_in));
  while (runs.spans.size() > sizes.fan_in) {
    merging.start_pass(bytes_of(runs.spans));
    RunWriter writer(folder);
    uint64_t done = 0;
    for (size_t first = 0; first < runs.spans.size(); first += sizes.fan_in) {
      const auto begin = runs.spans.begin() + static_cast<std::ptrdiff_t>(first);
      const std::vector<FileSpan> group(
          begin, begin + static_cast<std::ptrdiff_t>(std::min(runs.spans.size() - first, sizes.fan_in)));
      writer.begin_run();
      merge_group(
          *runs.file, group, width, sizes, merging, done,
          [&](const Record& record) {
            writer.text().append(record.bytes);
            writer.flush_if_full();
          },
          false, dropped);
      writer.end_run();
      done += bytes_of(group);
    }
    runs = writer.finish();
  }
  merging.start_pass(bytes_of(runs.spans));
  merge_group(*runs.file, runs.spans, width, sizes, merging, 0, emit, true, dropped);
}

}  // namespace natjoin

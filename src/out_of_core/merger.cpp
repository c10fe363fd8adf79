// The k-way merge of runs by a heap of their heads, the layer that keeps the
// first of equivalent rows, and the merge in passes.
#include "out_of_core/merger.h"

#include <algorithm>

namespace natjoin {

int compare_rows(const OrderedRow& a, const OrderedRow& b) {
  if (a.record.values.empty()) return 0;
  if (const int order = compare_ordered(a.first, b.first); order != 0) return order;
  for (size_t c = 0; c < a.rest.size(); ++c)
    if (const int order = compare_ordered(a.rest[c], b.rest[c]); order != 0) return order;
  return 0;
}

bool RunMerger::Later::operator()(size_t a, size_t b) const {
  const OrderedRow &x = (*heads)[a], &y = (*heads)[b];
  const int order = compare_rows(x, y);
  if (order != 0) return order > 0;
  return std::lexicographical_compare(y.record.tags, y.record.tags + 2, x.record.tags, x.record.tags + 2);
}

RunMerger::RunMerger(const SpillFile& file, const std::vector<FileSpan>& runs, size_t width, size_t buffer)
    : shape_{2, width}, heads_(runs.size()), later_{&heads_} {
  readers_.reserve(runs.size());
  for (const FileSpan& run : runs) readers_.emplace_back(file, std::vector<FileSpan>{run}, shape_, buffer);
  if (one_run()) return;
  for (size_t r = 0; r < runs.size(); ++r)
    if (advance(r)) heap_.push_back(r);
  std::make_heap(heap_.begin(), heap_.end(), later_);
}

void RunMerger::sift_down() {
  const size_t count = heap_.size(), run = heap_[0];
  size_t at = 0;
  for (;;) {
    size_t child = 2 * at + 1;
    if (child >= count) break;
    if (child + 1 < count && later_(heap_[child], heap_[child + 1])) ++child;
    if (!later_(run, heap_[child])) break;
    heap_[at] = heap_[child];
    at = child;
  }
  heap_[at] = run;
}

bool RunMerger::advance(size_t run) {
  if (!readers_[run].next(heads_[run].record)) return false;
  heads_[run].read_order();
  return true;
}

const OrderedRow* RunMerger::next() {
  if (one_run()) {
    // Read through, without the heap.
    if (!advance(0)) return nullptr;
    bytes_read_ += heads_[0].record.bytes.size();
    return &heads_[0];
  }
  if (given_ && !advance(heap_[0])) {
    heap_[0] = heap_.back();
    heap_.pop_back();
  }
  if (heap_.empty()) return nullptr;
  if (given_) sift_down();
  given_ = true;
  const OrderedRow& row = heads_[heap_[0]];
  bytes_read_ += row.record.bytes.size();
  return &row;
}

const Record* FirstOfEquivalent::next() {
  for (;;) {
    const OrderedRow* row = rows_.next();
    if (row == nullptr) return nullptr;
    if (any_kept_ && compare_rows(kept_, *row) == 0) {
      if (on_dropped_) on_dropped_(kept_.record, row->record);
      continue;
    }
    any_kept_ = true;
    keep(*row);
    return &row->record;
  }
}

void FirstOfEquivalent::keep(const OrderedRow& row) {
  kept_text_.assign(row.record.bytes);
  kept_ = row;
  // The same views, moved from the merger's buffer to the copy.
  const char* const from = row.record.bytes.data();
  const auto moved = [&](std::string_view view) {
    return std::string_view(kept_text_.data() + (view.data() - from), view.size());
  };
  kept_.record.bytes = kept_text_;
  for (std::string_view& value : kept_.record.values) value = moved(value);
  if (!kept_.record.values.empty()) kept_.first.text = moved(kept_.first.text);
  for (OrderedValue& value : kept_.rest) value.text = moved(value.text);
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

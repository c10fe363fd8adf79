// Joins by partitions (ranges of the first column, or a hash of the key) and
// blocks, straight out or into sorted runs, and the merge of runs.
#include "out_of_core.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <queue>
#include <stdexcept>

#include "hashing.h"
#include "join.h"
#include "order.h"
#include "relation.h"
#include "spill_records.h"
#include "values.h"
#include "write.h"

namespace natjoin {

namespace {

using Span = RecordReader::Span;

// A block of rows in memory is at most this large: the rows of a run are
// written in row order, which reads the block in no order, slowly once it
// outgrows the processor's caches.
constexpr uint64_t kLargestBlock = 8 << 20;
// Buffers of partitions and runs: larger ones save few system calls and
// cost the caches more.
constexpr uint64_t kLargestBuffer = 256 << 10;

// The sizes that the budget sets: how large a partition (the records of
// the relations that are cut) is meant to be, half a block, so that one
// cut by a sample fits a block; how large a block of one relation may be; the buffers
// of the partitions while partitioning and of the runs while merging; the
// most pairs of one join in memory; how many runs one merge reads at once.
struct Sizes {
  uint64_t partition, block, chunk_total, merge_total, most_pairs;
  size_t fan_in;
  explicit Sizes(uint64_t budget)
      : partition(std::clamp<uint64_t>(budget / 16, 64, kLargestBlock / 2)),
        block(std::clamp<uint64_t>(budget / 8, 64, kLargestBlock)),
        chunk_total(budget / 4),
        merge_total(budget / 4),
        most_pairs(std::max<uint64_t>(budget / 4 / kBytesPerPair, 4)),
        fan_in(static_cast<size_t>(std::clamp<uint64_t>(budget / 4 / (16 << 10), 8, 4096))) {}
};

constexpr size_t kFlushBytes = 1 << 20;
constexpr size_t kMostPartitions = 4096;

// Sorted runs written one after another into one file.
class RunWriter {
 public:
  explicit RunWriter(const std::string& folder) : file_(std::make_unique<SpillFile>(folder)) {}
  void begin() { start_ = file_->size() + buffer_.size(); }
  std::string& buffer() { return buffer_; }
  void flush_if_full() {
    if (buffer_.size() >= kFlushBytes) flush();
  }
  void end() {
    const uint64_t end = file_->size() + buffer_.size();
    if (end > start_) runs_.push_back(Span{start_, end - start_});
    flush_if_full();
  }
  // The file and its runs, the last flushed.
  std::unique_ptr<SpillFile> finish(std::vector<Span>& runs) {
    flush();
    runs = std::move(runs_);
    return std::move(file_);
  }

 private:
  void flush() {
    file_->append(buffer_);
    buffer_.clear();
  }
  std::unique_ptr<SpillFile> file_;
  std::string buffer_;
  std::vector<Span> runs_;
  uint64_t start_ = 0;
};

// A value with its number read once, when it is an unquoted one of at most
// 18 digits: comparisons read it again and again.
struct OrderedValue {
  std::string_view text;
  bool small = false;
  int64_t number = 0;

  OrderedValue() = default;
  explicit OrderedValue(std::string_view value) : text(value) {
    if (is_quoted(value)) return;
    const IntegerText integer = read_integer(value);
    if (integer.digits.size() > 18) return;
    number = small_integer(integer);
    small = true;
  }
};

// Three-way comparison of two values, as compare_values compares them.
int compare_ordered(const OrderedValue& a, const OrderedValue& b) {
  if (a.small && b.small) return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
  return compare_values(a.text, b.text);
}

// A row read from a run, with its first value read once.
struct Head {
  Record record;
  OrderedValue first;

  void read_first_value() { first = record.values.empty() ? OrderedValue() : OrderedValue(record.values[0]); }
};

// Three-way comparison of two rows, as the order stage compares them.
int compare_rows(const Head& a, const Head& b) {
  size_t from = 0;
  if (!a.record.values.empty()) {
    if (const int order = compare_ordered(a.first, b.first); order != 0) return order;
    from = 1;
  }
  const std::vector<std::string_view>&left = a.record.values, &right = b.record.values;
  for (size_t c = from; c < left.size(); ++c)
    if (const int order = compare_values(left[c], right[c]); order != 0) return order;
  return 0;
}

// How far the merges of a stage are: bytes of runs read of all.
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
    done_ = 0;
  }
  void add(uint64_t bytes) {
    done_ = std::min(done_ + bytes, bytes_);
    progress_.show("merging", (started_ - 1) * kShare + done_ * kShare / bytes_, passes_ * kShare);
  }

 private:
  static constexpr uint64_t kShare = 1 << 10;  // a pass's steps
  Progress& progress_;
  uint64_t passes_, started_ = 0, bytes_ = 1, done_ = 0;
};

uint64_t bytes_of(const std::vector<Span>& spans) {
  uint64_t bytes = 0;
  for (const Span& span : spans) bytes += span.size;
  return bytes;
}

// Merges the sorted `runs` of `file` (records of two tags, `width` values),
// calling emit(record) for each row kept: of equivalent rows, the one of
// the least tags, which the join generated first. One run holds no
// equivalent rows, and is read through.
template <typename Emit>
void merge_runs(const SpillFile& file, const std::vector<Span>& runs, size_t width, uint64_t buffers,
                MergeProgress& progress, Emit&& emit) {
  const RecordShape shape{2, width};
  const size_t buffer =
      static_cast<size_t>(std::clamp<uint64_t>(buffers / std::max<size_t>(runs.size(), 1), 4096, kLargestBuffer));
  if (runs.size() == 1) {
    RecordReader reader(file, runs, shape, buffer);
    Record record;
    while (reader.next(record)) {
      emit(record);
      progress.add(record.bytes.size());
    }
    return;
  }
  std::vector<RecordReader> readers;
  std::vector<Head> heads(runs.size());
  for (const Span& run : runs) readers.emplace_back(file, std::vector<Span>{run}, shape, buffer);
  auto advance = [&](size_t r) {
    if (!readers[r].next(heads[r].record)) return false;
    heads[r].read_first_value();
    return true;
  };
  auto later = [&](size_t a, size_t b) {
    const int order = compare_rows(heads[a], heads[b]);
    if (order != 0) return order > 0;
    const uint64_t *at = heads[a].record.tags, *bt = heads[b].record.tags;
    return std::lexicographical_compare(bt, bt + 2, at, at + 2);
  };
  std::priority_queue<size_t, std::vector<size_t>, decltype(later)> queue(later);
  for (size_t r = 0; r < runs.size(); ++r)
    if (advance(r)) queue.push(r);
  std::string last_text;  // every record holds its tags: empty before the first row
  Head last;
  while (!queue.empty()) {
    const size_t r = queue.top();
    queue.pop();
    const Head& head = heads[r];
    if (last_text.empty() || compare_rows(last, head) != 0) {
      emit(head.record);
      last_text.assign(head.record.bytes);
      parse_record(last_text, shape, last.record);
      last.read_first_value();
    }
    progress.add(head.record.bytes.size());
    if (advance(r)) queue.push(r);
  }
}

// How many passes merge `runs` runs: one of at most the fan-in each until
// no more than the fan-in are left, and the last.
size_t merge_passes(size_t runs, const Sizes& sizes) {
  size_t passes = 1;
  for (; runs > sizes.fan_in; runs = (runs + sizes.fan_in - 1) / sizes.fan_in) ++passes;
  return passes;
}

// Merges runs in passes of at most the fan-in each, until no more than the
// fan-in are left.
void reduce_runs(std::unique_ptr<SpillFile>& file, std::vector<Span>& runs, size_t width, const Sizes& sizes,
                 const std::string& folder, MergeProgress& progress) {
  while (runs.size() > sizes.fan_in) {
    progress.start_pass(bytes_of(runs));
    RunWriter writer(folder);
    for (size_t first = 0; first < runs.size(); first += sizes.fan_in) {
      const std::vector<Span> group(
          runs.begin() + static_cast<std::ptrdiff_t>(first),
          runs.begin() + static_cast<std::ptrdiff_t>(std::min(runs.size(), first + sizes.fan_in)));
      writer.begin();
      merge_runs(*file, group, width, sizes.merge_total, progress, [&](const Record& record) {
        writer.buffer().append(record.bytes);
        writer.flush_if_full();
      });
      writer.end();
    }
    file = writer.finish(runs);
  }
}

// A block of a relation in memory: the records' text, the relation over
// it, and each row's tag. The text ends in bytes that are no record's, so
// that every value has 16 bytes after it to read, as the writer of result
// rows asks.
constexpr size_t kValuePadding = 16;
struct Block {
  std::vector<char> text;  // never moved in memory: the relation views it
  std::shared_ptr<const Relation> relation;
  std::vector<uint64_t> tags;
};

Block load_block(const SpillFile& file, const std::vector<Span>& spans, const SpilledRelation& source) {
  Block block;
  uint64_t size = 0;
  for (const Span& span : spans) size += span.size;
  block.text.resize(size + kValuePadding);
  size = 0;
  for (const Span& span : spans) {
    file.read(span.offset, span.size, block.text.data() + size);
    size += span.size;
  }
  const RecordShape shape{1, source.columns.size()};
  Record record;
  const std::string_view text(block.text.data(), size);
  for (std::string_view rest = text; !rest.empty();) {
    const size_t used = parse_record(rest, shape, record);
    if (used == 0) throw std::logic_error("a temporary file ends within a record");
    block.tags.push_back(record.tags[0]);
    rest.remove_prefix(used);
  }
  auto relation = std::make_shared<Relation>();
  relation->columns = source.columns;
  relation->columns_sorted = source.columns_sorted;
  relation->resize(text, block.tags.size());
  std::string_view rest = text;
  for (size_t row = 0; row < block.tags.size(); ++row) {
    rest.remove_prefix(parse_record(rest, shape, record));
    for (size_t column = 0; column < shape.width; ++column)
      relation->set_cell(row, column, relation->encode(record.values[column]));
  }
  block.relation = std::move(relation);
  return block;
}

// The rows [begin, end) of a block's relation, and their tags.
std::pair<std::shared_ptr<const Relation>, std::vector<uint64_t>> part_of(const Relation& relation,
                                                                          const std::vector<uint64_t>& tags,
                                                                          size_t begin, size_t end) {
  BulkVector<uint32_t> rows(end - begin);
  for (size_t i = begin; i < end; ++i) rows[i - begin] = static_cast<uint32_t>(i);
  return {std::make_shared<const Relation>(relation.rows_of(rows)),
          std::vector<uint64_t>(tags.begin() + static_cast<std::ptrdiff_t>(begin),
                                tags.begin() + static_cast<std::ptrdiff_t>(end))};
}

// Where a join's result goes: its columns first, then its rows in order,
// one by one (row) or a partition's at once (rows: the result of blocks
// whose text is so many bytes in all).
struct ResultSink {
  std::function<void(const std::vector<const Attributum*>&)> columns;
  std::function<void(const std::vector<std::string_view>&)> row;
  std::function<void(ResultTable, size_t)> rows;
};

// The pairs of two relations in memory, or none when they are more than
// the budget allows.
std::optional<MatchingPairs> pairs_within_budget(const std::shared_ptr<const Relation>& left,
                                                 const std::shared_ptr<const Relation>& right, const Sizes& sizes) {
  // Never more than the engine makes before it joins again without the rows
  // equivalent to earlier ones, which would number the pairs by the rows
  // that are left.
  const uint64_t most_pairs = std::min(sizes.most_pairs, pairs_before_retry(left->row_count, right->row_count));
  try {
    MatchingPairs pairs = find_matching_pairs(left, right, most_pairs);
    if (pairs.left != left || pairs.right != right) throw std::logic_error("a join in blocks lost its rows' numbers");
    return pairs;
  } catch (const PairsOverBudget&) {
    return std::nullopt;
  }
}

// Joins two relations in memory into one sorted run, each row with the
// tags of the rows it joins; when their pairs are more than the budget
// allows, halves the left relation (or, of one row, the right) and joins
// the halves in turn.
void join_into_runs(const std::shared_ptr<const Relation>& left, const std::vector<uint64_t>& left_tags,
                    const std::shared_ptr<const Relation>& right, const std::vector<uint64_t>& right_tags,
                    const Sizes& sizes, RunWriter& runs) {
  const std::optional<MatchingPairs> pairs = pairs_within_budget(left, right, sizes);
  if (!pairs) {
    const bool cut_left = left->row_count > 1;
    const Relation& cut = cut_left ? *left : *right;
    const std::vector<uint64_t>& tags = cut_left ? left_tags : right_tags;
    const size_t middle = cut.row_count / 2;
    for (const auto& [part, part_tags] : {part_of(cut, tags, 0, middle), part_of(cut, tags, middle, cut.row_count)}) {
      if (cut_left) {
        join_into_runs(part, part_tags, right, right_tags, sizes, runs);
      } else {
        join_into_runs(left, left_tags, part, part_tags, sizes, runs);
      }
    }
    return;
  }
  runs.begin();
  for (const uint32_t pair : order_rows(*pairs)) {
    const uint64_t tags[2] = {left_tags[pairs->left_rows[pair]], right_tags[pairs->right_rows[pair]]};
    put_record(runs.buffer(), tags, 2, [&](auto put) { pairs->for_each_value(pair, put); });
    runs.flush_if_full();
  }
  runs.end();
}

// Where the rows of a join go: which partition holds a row of either side
// (0 left, 1 right). When a side that is cut holds the result's first
// column, by ranges of its values, cut where a sample of the rows puts
// equal shares, so that the partitions' results follow one another in
// order; a side without it then joins every partition whole, when it fits
// a block. Otherwise by a hash of the key, so that rows whose keys are the
// same text go together, and the partitions' results are merged.
class JoinPlan {
 public:
  JoinPlan(const SpilledRelation& left, const SpilledRelation& right, const Attributum* first_column,
           const Sizes& sizes)
      : sides_{&left, &right} {
    find_columns(first_column);
    const bool left_in_order = order_column_[0] != kAbsent, right_in_order = order_column_[1] != kAbsent;
    in_order_ = left_in_order && right_in_order;
    if (!in_order_ && left_in_order && right.file->size() <= sizes.block) whole_[1] = in_order_ = true;
    if (!in_order_ && right_in_order && left.file->size() <= sizes.block) whole_[0] = in_order_ = true;
    uint64_t bytes = 0;
    for (size_t side = 0; side < 2; ++side)
      if (!whole_[side] && !(side == 1 && &left == &right)) bytes += sides_[side]->file->size();
    count_ =
        static_cast<size_t>(std::clamp<uint64_t>((bytes + sizes.partition - 1) / sizes.partition, 1, kMostPartitions));
    if (in_order_ && !place_cuts(sizes)) {
      in_order_ = false;
      cuts_.clear();
    }
  }
  JoinPlan(const JoinPlan&) = delete;
  JoinPlan& operator=(const JoinPlan&) = delete;

  size_t count() const { return count_; }
  // Whether the partitions' results follow one another in order.
  bool in_order() const { return in_order_; }
  // Whether a side joins every partition whole rather than being cut.
  bool whole(size_t side) const { return whole_[side]; }

  size_t partition_of(size_t side, const Record& record) const {
    if (in_order_) {
      const OrderedValue value(record.values[order_column_[side]]);
      if (value.small && !cut_numbers_.empty()) return cuts_at_most(value.number);
      size_t low = 0, high = cuts_.size();  // the first cut above the value
      while (low < high) {
        const size_t middle = (low + high) / 2;
        if (compare_ordered(value, cuts_[middle]) < 0) {
          high = middle;
        } else {
          low = middle + 1;
        }
      }
      return low;
    }
    static const uint64_t seed = mix_bits(kHashSeed + 0x9e3779b97f4a7c15);
    uint64_t h = seed;
    for (const size_t column : key_[side]) h = mix_bits(h + hash_bytes_seeded(record.values[column], seed));
    return static_cast<size_t>((h >> 32) * count_ >> 32);
  }

 private:
  static constexpr size_t kAbsent = SIZE_MAX;

  // How many cuts are at most `number`, when all are small numbers: without
  // branches, which a search among ranges of about equal shares would
  // mispredict half the time.
  size_t cuts_at_most(int64_t number) const {
    const int64_t* first = cut_numbers_.data();
    for (size_t length = cut_numbers_.size(); length > 0;) {
      const size_t half = length / 2;
      const bool above = first[half] <= number;
      first = above ? first + half + 1 : first;
      length = above ? length - half - 1 : half;
    }
    return static_cast<size_t>(first - cut_numbers_.data());
  }

  // The key: the columns that both hold, in the left relation's order; and
  // where each side holds the result's first column.
  void find_columns(const Attributum* first_column) {
    const SpilledRelation &left = *sides_[0], &right = *sides_[1];
    for (size_t l = 0; l < left.columns.size(); ++l)
      for (size_t r = 0; r < right.columns.size(); ++r)
        if (left.columns[l]->name == right.columns[r]->name) {
          key_[0].push_back(l);
          key_[1].push_back(r);
        }
    for (size_t side = 0; side < 2; ++side) {
      const auto& columns = sides_[side]->columns;
      for (size_t c = 0; c < columns.size() && first_column != nullptr; ++c)
        if (columns[c]->name == first_column->name) order_column_[side] = c;
    }
  }

  // A sampled row's first value, the bytes of its relation that it stands
  // for, and its side.
  struct Sampled {
    OrderedValue value;
    double weight;
    size_t side;
  };

  // The first values of the samples of the sides that are cut, in order,
  // each standing for its share of its relation's bytes; false in `complete`
  // when a side with rows has no sample.
  std::vector<Sampled> sampled_values(bool& complete) {
    std::vector<Sampled> sampled;
    complete = true;
    for (size_t side = 0; side < 2; ++side) {
      if (whole_[side] || (side == 1 && sides_[1] == sides_[0])) continue;
      const SpilledRelation& relation = *sides_[side];
      const std::vector<RecordSample::Place>& places = relation.sample.places();
      complete = complete && (!places.empty() || relation.file->size() == 0);
      const double weight =
          static_cast<double>(relation.file->size()) / static_cast<double>(std::max<size_t>(places.size(), 1));
      std::string text;
      Record record;
      for (const RecordSample::Place& place : places) {
        text.resize(place.size);
        relation.file->read(place.offset, place.size, text.data());
        parse_record(text, RecordShape{1, relation.columns.size()}, record);
        sample_texts_.emplace_back(record.values[order_column_[side]]);
        sampled.push_back(Sampled{OrderedValue(sample_texts_.back()), weight, side});
      }
    }
    std::sort(sampled.begin(), sampled.end(),
              [](const Sampled& a, const Sampled& b) { return compare_ordered(a.value, b.value) < 0; });
    return sampled;
  }

  // Cuts the first column's values into count_ ranges of about equal bytes,
  // by the samples. Returns false, placing no cuts, when both sides are cut
  // and a range could not fit a block on either side: rows of one first
  // value (or of equivalent ones) that the sample puts above a block on both
  // sides, which every left block would join with every right block, or a
  // side with rows and no sample.
  bool place_cuts(const Sizes& sizes) {
    bool complete = true;
    const std::vector<Sampled> sampled = sampled_values(complete);
    const bool both_cut = !whole_[0] && !whole_[1], itself = sides_[1] == sides_[0];
    if (both_cut && !complete) return false;
    double total = 0;
    for (const Sampled& row : sampled) total += row.weight;
    const auto block = static_cast<double>(sizes.block);
    double before = 0, equivalent[2] = {0, 0};  // of the present first value, per side
    for (size_t i = 0; i < sampled.size(); ++i) {
      before += sampled[i].weight;
      if (i == 0 || compare_ordered(sampled[i - 1].value, sampled[i].value) != 0) equivalent[0] = equivalent[1] = 0;
      equivalent[sampled[i].side] += sampled[i].weight;
      if (itself) equivalent[1] = equivalent[0];
      if (both_cut && equivalent[0] > block && equivalent[1] > block) return false;
      if (cuts_.size() + 1 < count_ &&
          before > total * static_cast<double>(cuts_.size() + 1) / static_cast<double>(count_))
        cuts_.push_back(sampled[i].value);
    }
    if (std::all_of(cuts_.begin(), cuts_.end(), [](const OrderedValue& cut) { return cut.small; }))
      for (const OrderedValue& cut : cuts_) cut_numbers_.push_back(cut.number);
    return true;
  }

  const SpilledRelation* sides_[2];
  std::vector<size_t> key_[2];
  size_t order_column_[2] = {kAbsent, kAbsent};
  bool in_order_ = false;
  bool whole_[2] = {false, false};
  size_t count_ = 1;
  std::deque<std::string> sample_texts_;  // never moved: cuts_ views them
  std::vector<OrderedValue> cuts_;
  std::vector<int64_t> cut_numbers_;  // the cuts' numbers, when all are small
};

// A relation partitioned: each partition's records, in row order, in spans
// of one file.
struct Partitions {
  std::unique_ptr<SpillFile> file;
  std::vector<std::vector<Span>> spans;
};

// Splits `relation`, side `side` of the join, into the plan's partitions.
Partitions partition(const SpilledRelation& relation, size_t side, const JoinPlan& plan, const Sizes& sizes,
                     const std::string& folder, Progress& progress) {
  const size_t count = plan.count();
  Partitions parts{std::make_unique<SpillFile>(folder), std::vector<std::vector<Span>>(count)};
  const size_t chunk = static_cast<size_t>(std::clamp<uint64_t>(sizes.chunk_total / count, 4096, kLargestBuffer));
  std::vector<std::string> buffers(count);
  auto write = [&](size_t k, std::string_view bytes) {
    parts.spans[k].push_back(Span{parts.file->size(), bytes.size()});
    parts.file->append(bytes);
  };
  auto flush = [&](size_t k) {
    write(k, buffers[k]);
    buffers[k].clear();
  };
  RecordReader reader(*relation.file, {Span{0, relation.file->size()}}, RecordShape{1, relation.columns.size()},
                      kFlushBytes);
  Record record;
  uint64_t done = 0;
  while (reader.next(record)) {
    const size_t k = plan.partition_of(side, record);
    if (record.bytes.size() >= chunk) {
      // Straight to the file: a buffer that took it would keep its size for
      // the rest of the run, and every partition's buffer may take one.
      if (!buffers[k].empty()) flush(k);
      write(k, record.bytes);
    } else {
      buffers[k].append(record.bytes);
      if (buffers[k].size() >= chunk) flush(k);
    }
    progress.show("partitioning", ++done, relation.rows);
  }
  for (size_t k = 0; k < count; ++k)
    if (!buffers[k].empty()) flush(k);
  return parts;
}

// The spans of a partition cut into blocks of at most `most` bytes (or one
// span, when that is larger).
std::vector<std::vector<Span>> blocks_of(const std::vector<Span>& spans, uint64_t most) {
  std::vector<std::vector<Span>> blocks;
  uint64_t bytes = 0;
  for (const Span& span : spans) {
    if (blocks.empty() || bytes + span.size > most) {
      blocks.emplace_back();
      bytes = 0;
    }
    blocks.back().push_back(span);
    bytes += span.size;
  }
  if (blocks.empty()) blocks.emplace_back();
  return blocks;
}

// A relation that a join reads, and whether no later join reads it: its
// file then goes once it is partitioned, which leaves the page cache and
// the disk more room.
struct JoinInput {
  SpilledRelation* relation;
  bool last_use;
};

// One relation of a join as its partitions are read: cut into partitions
// on disk, or whole in memory.
struct JoinSide {
  const SpilledRelation& relation;
  Partitions parts;
  std::optional<Block> whole;

  JoinSide(JoinInput input, size_t side, const JoinPlan& plan, const Sizes& sizes, const std::string& folder,
           Progress& progress)
      : relation(*input.relation) {
    if (plan.whole(side)) {
      whole = load_block(*relation.file, {Span{0, relation.file->size()}}, relation);
    } else {
      parts = partition(relation, side, plan, sizes, folder, progress);
    }
    if (input.last_use) input.relation->file.reset();
  }
  bool empty(size_t k) const { return whole ? whole->tags.empty() : parts.spans[k].empty(); }
  // The blocks of partition k: the spans to load, or none for the whole.
  std::vector<std::vector<Span>> blocks(size_t k, const Sizes& sizes) const {
    return whole ? std::vector<std::vector<Span>>(1) : blocks_of(parts.spans[k], sizes.block);
  }
  // Calls join(block) with a block of partition k, loaded from `spans`.
  template <typename Join>
  void with_block(const std::vector<Span>& spans, Join&& join) const {
    if (whole) return join(*whole);
    join(load_block(*parts.file, spans, relation));
  }
};

// Joins partition k of each side into runs: block by block of each, every
// left block with every right block. `right` is null for a relation joined
// with itself.
void join_partition_into_runs(const JoinSide& left, const JoinSide* right, size_t k, const Sizes& sizes,
                              RunWriter& runs) {
  const JoinSide& other = right != nullptr ? *right : left;
  if (left.empty(k) || other.empty(k)) return;
  const auto left_blocks = left.blocks(k, sizes);
  const auto right_blocks = other.blocks(k, sizes);
  for (const auto& left_spans : left_blocks) {
    left.with_block(left_spans, [&](const Block& left_block) {
      if (right == nullptr && left_blocks.size() == 1)
        return join_into_runs(left_block.relation, left_block.tags, left_block.relation, left_block.tags, sizes, runs);
      for (const auto& right_spans : right_blocks) {
        other.with_block(right_spans, [&](const Block& right_block) {
          join_into_runs(left_block.relation, left_block.tags, right_block.relation, right_block.tags, sizes, runs);
        });
      }
    });
  }
}

// Merges the runs that `runs` holds into `sink`, in as many passes as the
// fan-in needs.
void merge_into(RunWriter& runs, size_t width, const Sizes& sizes, const std::string& folder, Progress& progress,
                const ResultSink& sink) {
  std::vector<Span> spans;
  std::unique_ptr<SpillFile> file = runs.finish(spans);
  MergeProgress merging(progress, merge_passes(spans.size(), sizes));
  reduce_runs(file, spans, width, sizes, folder, merging);
  merging.start_pass(bytes_of(spans));
  merge_runs(*file, spans, width, sizes.merge_total, merging, [&](const Record& record) { sink.row(record.values); });
}

// Joins partition k of each side straight into `sink` when each is one
// block and their pairs fit, or else into runs merged into `sink`.
void join_partition_in_order(const JoinSide& left, const JoinSide* right, size_t k, size_t width, const Sizes& sizes,
                             const std::string& folder, Progress& progress, const ResultSink& sink) {
  const JoinSide& other = right != nullptr ? *right : left;
  if (left.empty(k) || other.empty(k)) return;
  const auto left_blocks = left.blocks(k, sizes), right_blocks = other.blocks(k, sizes);
  if (left_blocks.size() == 1 && right_blocks.size() == 1) {
    bool done = false;
    left.with_block(left_blocks[0], [&](const Block& left_block) {
      auto join = [&](const Block& right_block) {
        std::optional<MatchingPairs> pairs = pairs_within_budget(left_block.relation, right_block.relation, sizes);
        if (!pairs) return;
        BulkVector<uint32_t> rows = order_rows(*pairs);
        const size_t text_size = left_block.text.size() + (right == nullptr ? 0 : right_block.text.size());
        sink.rows(ResultTable{std::move(*pairs), std::move(rows)}, text_size);
        done = true;
      };
      if (right == nullptr) return join(left_block);
      other.with_block(right_blocks[0], join);
    });
    if (done) return;
  }
  RunWriter runs(folder);
  join_partition_into_runs(left, right, k, sizes, runs);
  merge_into(runs, width, sizes, folder, progress, sink);
}

// A relation without rows of the columns of `relation`.
std::shared_ptr<const Relation> empty_relation(const SpilledRelation& relation) {
  auto empty = std::make_shared<Relation>();
  empty->columns = relation.columns;
  empty->columns_sorted = relation.columns_sorted;
  empty->resize({}, 0);
  return empty;
}

// Warns about the rows of either relation without a partner whose key is
// another spelling of a partner's, as the join in memory does: reads the key
// values of a relation once only when the other holds odd spellings in its
// key.
void check_spellings(const SpilledRelation& left, const SpilledRelation& right, const SpilledInput& input) {
  const SpilledRelation* sides[2] = {&left, &right};
  if (input.warnings == nullptr || &left == &right) return;
  SpellingCheck check;
  const std::vector<std::array<size_t, 2>> keys =
      check.add_keys(left.columns, right.columns, &left.odd_values, &right.odd_values);
  if (check.empty()) return;
  for (size_t side = 0; side < 2; ++side) {
    const SpilledRelation& relation = *sides[side];
    if (!relation.file) continue;
    bool looks = false;
    for (size_t key = 0; key < keys.size(); ++key) looks |= check.looks_at(side, key);
    if (!looks) continue;
    RecordReader reader(*relation.file, {Span{0, relation.file->size()}}, RecordShape{1, relation.columns.size()},
                        kFlushBytes);
    Record record;
    while (reader.next(record))
      for (size_t key = 0; key < keys.size(); ++key)
        if (check.looks_at(side, key)) check.see(side, key, record.values[keys[key][side]]);
  }
  check.report(input.source_name, *input.warnings);
}

// Joins two spilled relations (one relation with itself when `itself`)
// into `sink`.
void join_pair(JoinInput left_input, JoinInput right_input, bool itself, const OutOfCoreSettings& settings,
               Progress& progress, const ResultSink& sink, const SpilledInput& input) {
  const SpilledRelation &left = *left_input.relation, &right = *right_input.relation;
  if (!itself) check_spellings(left, right, input);
  const Sizes sizes(settings.budget);
  const std::shared_ptr<const Relation> left_shape = empty_relation(left);
  const std::vector<const Attributum*> columns =
      find_matching_pairs(left_shape, itself ? left_shape : empty_relation(right)).columns;
  sink.columns(columns);
  const JoinPlan plan(left, itself ? left : right, columns.empty() ? nullptr : columns[0], sizes);
  const JoinSide left_side(left_input, 0, plan, sizes, settings.folder, progress);
  const std::optional<JoinSide> right_side =
      itself ? std::nullopt
             : std::optional<JoinSide>(std::in_place, right_input, 1, plan, sizes, settings.folder, progress);
  const JoinSide* right_of = right_side ? &*right_side : nullptr;
  if (plan.in_order()) {
    for (size_t k = 0; k < plan.count(); ++k) {
      join_partition_in_order(left_side, right_of, k, columns.size(), sizes, settings.folder, progress, sink);
      progress.show("joining", k + 1, plan.count());
    }
    return;
  }
  RunWriter runs(settings.folder);
  for (size_t k = 0; k < plan.count(); ++k) {
    join_partition_into_runs(left_side, right_of, k, sizes, runs);
    progress.show("joining", k + 1, plan.count());
  }
  merge_into(runs, columns.size(), sizes, settings.folder, progress, sink);
}

// Joins two spilled relations into a relation of the next join.
std::unique_ptr<SpilledRelation> join_into_relation(JoinInput left, JoinInput right, const OutOfCoreSettings& settings,
                                                    Progress& progress, const SpilledInput& input) {
  auto relation = std::make_unique<SpilledRelation>();
  relation->columns_sorted = true;
  relation->file = std::make_shared<SpillFile>(settings.folder);
  std::string buffer;
  auto add_row = [&](auto for_values) {
    const uint64_t tag = relation->rows++;
    const size_t start = buffer.size();
    put_record(buffer, &tag, 1, for_values);
    relation->sample.offer({relation->file->size() + start, buffer.size() - start});
    if (buffer.size() >= kFlushBytes) {
      relation->file->append(buffer);
      buffer.clear();
    }
  };
  const ResultSink sink{[&](const std::vector<const Attributum*>& columns) { relation->columns = columns; },
                        [&](const std::vector<std::string_view>& values) {
                          add_row([&](auto put) {
                            for (const std::string_view value : values) put(value);
                          });
                        },
                        [&](ResultTable result, size_t) {
                          for (const uint32_t pair : result.rows)
                            add_row([&](auto put) { result.pairs.for_each_value(pair, put); });
                        }};
  join_pair(left, right, false, settings, progress, sink, input);
  relation->file->append(buffer);
  return relation;
}

// Joins the relations of `input` into `sink`: nested to the right,
// innermost first, as a loop.
void join_spilled(SpilledInput& input, const OutOfCoreSettings& settings, Progress& progress, const ResultSink& sink) {
  const std::vector<SpilledRelation*>& named = input.named;
  // A table that the join line names twice is read by two joins.
  auto named_input = [&](size_t i) {
    return JoinInput{named[i], std::count(named.begin(), named.end(), named[i]) == 1};
  };
  if (named.empty()) return sink.columns({});
  if (named.size() == 1) return join_pair(named_input(0), named_input(0), true, settings, progress, sink, input);
  std::unique_ptr<SpilledRelation> inner;
  JoinInput right = named_input(named.size() - 1);
  for (size_t i = named.size() - 2; i > 0; --i) {
    std::unique_ptr<SpilledRelation> next = join_into_relation(named_input(i), right, settings, progress, input);
    inner = std::move(next);
    right = JoinInput{inner.get(), true};
  }
  join_pair(named_input(0), right, false, settings, progress, sink, input);
}

}  // namespace

size_t input_window(uint64_t budget) { return static_cast<size_t>(std::clamp<uint64_t>(budget / 16, 4096, 4 << 20)); }

void write_spilled_result(SpilledInput& input, const OutOfCoreSettings& settings, Progress& progress,
                          const std::function<void(std::string_view)>& sink) {
  std::string buffer;
  const ResultSink rows{
      [&](const std::vector<const Attributum*>& columns) { buffer = schema_line("result", columns) + '\n'; },
      [&](const std::vector<std::string_view>& values) {
        for (size_t c = 0; c < values.size(); ++c) {
          if (c > 0) buffer += ',';
          buffer += values[c];
        }
        buffer += '\n';
        if (buffer.size() >= kFlushBytes) {
          sink(buffer);
          buffer.clear();
        }
      },
      [&](ResultTable result, size_t text_size) {
        if (!buffer.empty()) sink(buffer);
        buffer.clear();
        write_result_rows(std::move(result), text_size, sink);
      }};
  join_spilled(input, settings, progress, rows);
  sink(buffer);
}

}  // namespace natjoin

// Joins by partitions and blocks into sorted runs, and the merge of runs.
#include "out_of_core.h"

#include <algorithm>
#include <queue>
#include <stdexcept>

#include "hashing.h"
#include "join.h"
#include "order.h"
#include "relation.h"
#include "values.h"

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

// The sizes that the budget sets: how large a partition (both relations'
// records) is meant to be and a block of one relation may be; the buffers
// of the partitions while partitioning and of the runs while merging; the
// most pairs of one join in memory; how many runs one merge reads at once.
struct Sizes {
  uint64_t partition, block, chunk_total, merge_total, most_pairs;
  size_t fan_in;
  explicit Sizes(uint64_t budget)
      : partition(std::clamp<uint64_t>(budget / 8, 64, kLargestBlock)),
        block(std::clamp<uint64_t>(budget / 8, 64, kLargestBlock)),
        chunk_total(budget / 4),
        merge_total(budget / 4),
        most_pairs(std::max<uint64_t>(budget / 4 / kBytesPerPair, 4)),
        fan_in(static_cast<size_t>(std::clamp<uint64_t>(budget / 4 / (64 << 10), 8, 512))) {}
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

// A row read from a run, with its first value read as a number once, when
// it is an unquoted one of at most 18 digits, since comparisons read it
// again and again.
struct Head {
  Record record;
  bool small = false;
  int64_t number = 0;

  void read_first_value() {
    small = false;
    if (record.values.empty() || is_quoted(record.values[0])) return;
    const IntegerText integer = read_integer(record.values[0]);
    if (integer.digits.size() > 18) return;
    int64_t magnitude = 0;
    for (const char digit : integer.digits) magnitude = 10 * magnitude + (digit - '0');
    number = integer.negative ? -magnitude : magnitude;
    small = true;
  }
};

// Three-way comparison of two rows, as the order stage compares them.
int compare_rows(const Head& a, const Head& b) {
  size_t from = 0;
  if (a.small && b.small) {
    if (a.number != b.number) return a.number < b.number ? -1 : 1;
    from = 1;  // two unquoted values of one number are equivalent
  }
  const std::vector<std::string_view>&left = a.record.values, &right = b.record.values;
  for (size_t c = from; c < left.size(); ++c)
    if (const int order = compare_values(left[c], right[c]); order != 0) return order;
  return 0;
}

// Merges the sorted `runs` of `file` (records of two tags, `width` values),
// calling emit(record) for each row kept: of equivalent rows, the one of
// the least tags, which the join generated first.
template <typename Emit>
void merge_runs(const SpillFile& file, const std::vector<Span>& runs, size_t width, uint64_t buffers,
                Progress& progress, Emit&& emit) {
  const RecordShape shape{2, width};
  const size_t buffer =
      static_cast<size_t>(std::clamp<uint64_t>(buffers / std::max<size_t>(runs.size(), 1), 4096, kLargestBuffer));
  std::vector<RecordReader> readers;
  std::vector<Head> heads(runs.size());
  uint64_t total = 0, done = 0;
  for (const Span& run : runs) {
    readers.emplace_back(file, std::vector<Span>{run}, shape, buffer);
    total += run.size;
  }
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
      last.small = head.small;
      last.number = head.number;
    }
    done += head.record.bytes.size();
    progress.show("merging", done, total);
    if (advance(r)) queue.push(r);
  }
}

// Merges runs in passes of at most the fan-in each, until no more than the
// fan-in are left.
void reduce_runs(std::unique_ptr<SpillFile>& file, std::vector<Span>& runs, size_t width, const Sizes& sizes,
                 const std::string& folder, Progress& progress) {
  while (runs.size() > sizes.fan_in) {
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
// it, and each row's tag.
struct Block {
  std::vector<char> text;  // never moved in memory: the relation views it
  std::shared_ptr<const Relation> relation;
  std::vector<uint64_t> tags;
};

Block load_block(const SpillFile& file, const std::vector<Span>& spans, const SpilledRelation& source) {
  Block block;
  uint64_t size = 0;
  for (const Span& span : spans) size += span.size;
  block.text.resize(size);
  size = 0;
  for (const Span& span : spans) {
    file.read(span.offset, span.size, block.text.data() + size);
    size += span.size;
  }
  const RecordShape shape{1, source.columns.size()};
  Record record;
  const std::string_view text(block.text.data(), block.text.size());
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

// Joins two relations in memory into one sorted run, each row with the
// tags of the rows it joins; when their pairs are more than the budget
// allows, halves the left relation (or, of one row, the right) and joins
// the halves in turn.
void join_in_memory(const std::shared_ptr<const Relation>& left, const std::vector<uint64_t>& left_tags,
                    const std::shared_ptr<const Relation>& right, const std::vector<uint64_t>& right_tags,
                    const Sizes& sizes, RunWriter& runs) {
  MatchingPairs pairs;
  // Never more than the engine makes before it joins again without the rows
  // equivalent to earlier ones, which would number the pairs by the rows
  // that are left.
  const uint64_t most_pairs = std::min(sizes.most_pairs, pairs_before_retry(left->row_count, right->row_count));
  try {
    pairs = find_matching_pairs(left, right, most_pairs);
  } catch (const PairsOverBudget&) {
    const bool cut_left = left->row_count > 1;
    const Relation& cut = cut_left ? *left : *right;
    const std::vector<uint64_t>& tags = cut_left ? left_tags : right_tags;
    const size_t middle = cut.row_count / 2;
    for (const auto& [part, part_tags] : {part_of(cut, tags, 0, middle), part_of(cut, tags, middle, cut.row_count)}) {
      if (cut_left) {
        join_in_memory(part, part_tags, right, right_tags, sizes, runs);
      } else {
        join_in_memory(left, left_tags, part, part_tags, sizes, runs);
      }
    }
    return;
  }
  if (pairs.left != left || pairs.right != right) throw std::logic_error("a join in blocks lost its rows' numbers");
  const BulkVector<uint32_t> rows = order_rows(pairs);
  runs.begin();
  for (const uint32_t pair : rows) {
    const uint64_t tags[2] = {left_tags[pairs.left_rows[pair]], right_tags[pairs.right_rows[pair]]};
    put_record(runs.buffer(), tags, 2, [&](auto put) { pairs.for_each_value(pair, put); });
    runs.flush_if_full();
  }
  runs.end();
}

// A relation partitioned by key: each partition's records, in row order, in
// spans of one file.
struct Partitions {
  std::unique_ptr<SpillFile> file;
  std::vector<std::vector<Span>> spans;
  std::vector<uint64_t> bytes;
};

// Splits `relation` into `count` partitions by the hash of its values in
// the `key` columns, so that rows whose keys are the same text go together.
Partitions partition(const SpilledRelation& relation, const std::vector<size_t>& key, size_t count, const Sizes& sizes,
                     const std::string& folder, Progress& progress) {
  Partitions parts{std::make_unique<SpillFile>(folder), std::vector<std::vector<Span>>(count),
                   std::vector<uint64_t>(count, 0)};
  const size_t chunk = static_cast<size_t>(std::clamp<uint64_t>(sizes.chunk_total / count, 4096, kLargestBuffer));
  std::vector<std::string> buffers(count);
  auto flush = [&](size_t k) {
    parts.spans[k].push_back(Span{parts.file->size(), buffers[k].size()});
    parts.file->append(buffers[k]);
    buffers[k].clear();
  };
  static const uint64_t seed = mix_bits(kHashSeed + 0x9e3779b97f4a7c15);
  RecordReader reader(*relation.file, {Span{0, relation.file->size()}}, RecordShape{1, relation.columns.size()},
                      kFlushBytes);
  Record record;
  uint64_t done = 0;
  while (reader.next(record)) {
    uint64_t h = seed;
    for (const size_t column : key) h = mix_bits(h + hash_bytes_seeded(record.values[column], seed));
    const size_t k = static_cast<size_t>((h >> 32) * count >> 32);
    buffers[k].append(record.bytes);
    parts.bytes[k] += record.bytes.size();
    if (buffers[k].size() >= chunk) flush(k);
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

// Joins one partition of each relation: whole when it fits a block, or
// block by block of each, every left block with every right block.
void join_partition(const Partitions& left_parts, const SpilledRelation& left, const Partitions& right_parts,
                    const SpilledRelation& right, bool itself, size_t k, const Sizes& sizes, RunWriter& runs) {
  if (left_parts.spans[k].empty() || right_parts.spans[k].empty()) return;
  const auto left_blocks = blocks_of(left_parts.spans[k], sizes.block);
  const auto right_blocks = blocks_of(right_parts.spans[k], sizes.block);
  for (const auto& left_spans : left_blocks) {
    const Block left_block = load_block(*left_parts.file, left_spans, left);
    if (itself && left_blocks.size() == 1) {
      join_in_memory(left_block.relation, left_block.tags, left_block.relation, left_block.tags, sizes, runs);
      continue;
    }
    for (const auto& right_spans : right_blocks) {
      const Block right_block = load_block(*right_parts.file, right_spans, right);
      join_in_memory(left_block.relation, left_block.tags, right_block.relation, right_block.tags, sizes, runs);
    }
  }
}

// A relation without rows of the columns of `relation`.
std::shared_ptr<const Relation> empty_relation(const SpilledRelation& relation) {
  auto empty = std::make_shared<Relation>();
  empty->columns = relation.columns;
  empty->columns_sorted = relation.columns_sorted;
  empty->resize({}, 0);
  return empty;
}

// Joins two spilled relations (one relation with itself when `itself`)
// into sorted runs.
SpilledResult join_pair(const SpilledRelation& left, const SpilledRelation& right, bool itself,
                        const OutOfCoreSettings& settings, Progress& progress) {
  const Sizes sizes(settings.budget);
  const std::shared_ptr<const Relation> left_shape = empty_relation(left);
  SpilledResult result;
  result.columns = find_matching_pairs(left_shape, itself ? left_shape : empty_relation(right)).columns;
  // The key: the columns that both hold, in the left relation's order.
  std::vector<size_t> left_key, right_key;
  for (size_t l = 0; l < left.columns.size(); ++l)
    for (size_t r = 0; r < right.columns.size(); ++r)
      if (left.columns[l]->name == right.columns[r]->name) {
        left_key.push_back(l);
        right_key.push_back(r);
      }
  const uint64_t bytes = left.file->size() + (itself ? 0 : right.file->size());
  const size_t count =
      static_cast<size_t>(std::clamp<uint64_t>((bytes + sizes.partition - 1) / sizes.partition, 1, kMostPartitions));
  const Partitions left_parts = partition(left, left_key, count, sizes, settings.folder, progress);
  const Partitions right_parts =
      itself ? Partitions{} : partition(right, right_key, count, sizes, settings.folder, progress);
  const Partitions& right_side = itself ? left_parts : right_parts;
  RunWriter runs(settings.folder);
  for (size_t k = 0; k < count; ++k) {
    join_partition(left_parts, left, right_side, right, itself, k, sizes, runs);
    progress.show("joining", k + 1, count);
  }
  result.file = runs.finish(result.runs);
  reduce_runs(result.file, result.runs, result.columns.size(), sizes, settings.folder, progress);
  return result;
}

// The rows of a join result, merged, as the relation of the next join.
std::unique_ptr<SpilledRelation> relation_of_result(SpilledResult result, const OutOfCoreSettings& settings,
                                                    Progress& progress) {
  auto relation = std::make_unique<SpilledRelation>();
  relation->columns = result.columns;
  relation->columns_sorted = true;
  relation->file = std::make_shared<SpillFile>(settings.folder);
  std::string buffer;
  merge_runs(*result.file, result.runs, result.columns.size(), Sizes(settings.budget).merge_total, progress,
             [&](const Record& record) {
               const uint64_t tag = relation->rows++;
               put_record(buffer, &tag, 1, [&](auto put) {
                 for (const std::string_view value : record.values) put(value);
               });
               if (buffer.size() >= kFlushBytes) {
                 relation->file->append(buffer);
                 buffer.clear();
               }
             });
  relation->file->append(buffer);
  return relation;
}

}  // namespace

size_t input_window(uint64_t budget) { return static_cast<size_t>(std::clamp<uint64_t>(budget / 16, 4096, 4 << 20)); }

SpilledResult join_spilled(const SpilledInput& input, const OutOfCoreSettings& settings, Progress& progress) {
  const std::vector<const SpilledRelation*>& named = input.named;
  if (named.empty()) return SpilledResult{};
  if (named.size() == 1) return join_pair(*named[0], *named[0], true, settings, progress);
  // Nested to the right, innermost first, as a loop.
  SpilledResult result = join_pair(*named[named.size() - 2], *named.back(), false, settings, progress);
  for (size_t i = named.size() - 2; i-- > 0;) {
    const std::unique_ptr<SpilledRelation> inner = relation_of_result(std::move(result), settings, progress);
    result = join_pair(*named[i], *inner, false, settings, progress);
  }
  return result;
}

void write_spilled_output(const SpilledInput& input, SpilledResult result, const OutOfCoreSettings& settings,
                          Progress& progress, const std::function<void(std::string_view)>& sink) {
  const uint64_t echo_size = input.echo ? input.echo->size() : 0;
  std::string buffer(std::min<uint64_t>(echo_size, kFlushBytes), '\0');
  for (uint64_t offset = 0; offset < echo_size; offset += buffer.size()) {
    const uint64_t size = std::min<uint64_t>(buffer.size(), echo_size - offset);
    input.echo->read(offset, size, buffer.data());
    sink(std::string_view(buffer.data(), size));
  }
  buffer = schema_line("result", result.columns) + '\n';
  if (result.file) {
    merge_runs(*result.file, result.runs, result.columns.size(), Sizes(settings.budget).merge_total, progress,
               [&](const Record& record) {
                 for (size_t c = 0; c < record.values.size(); ++c) {
                   if (c > 0) buffer += ',';
                   buffer += record.values[c];
                 }
                 buffer += '\n';
                 if (buffer.size() >= kFlushBytes) {
                   sink(buffer);
                   buffer.clear();
                 }
               });
  }
  sink(buffer);
}

}  // namespace natjoin

// The spilled join: each join of the join line planned, its relations
// partitioned, each partition joined block by block in memory, straight
// out or into runs that are merged.
#include "out_of_core/spilled_join.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>

#include "join.h"
#include "join_nesting.h"
#include "order.h"
#include "out_of_core/block.h"
#include "out_of_core/budget_shares.h"
#include "out_of_core/dropped_rows.h"
#include "out_of_core/join_plan.h"
#include "out_of_core/merger.h"
#include "out_of_core/pair_records.h"
#include "out_of_core/partitions.h"
#include "out_of_core/run_file.h"
#include "out_of_core/runs_behind.h"
#include "out_of_core/spilled_relation.h"
#include "out_of_core/write_behind.h"
#include "out_of_core/write_buffer.h"
#include "parallel.h"
#include "write.h"

namespace natjoin {

namespace {

// Where a join's result goes: its columns first, then its rows, one by one
// (row: a record of a run) or a partition's at once (rows: the result of
// blocks whose text is so many bytes in all). In order when `in_order` (the
// output); else in order within each partition only: the relation of the
// next join, which partitions them again, and whose order changes nothing
// there, since two equivalent rows of that join hold one row of this result
// (whose rows are not equivalent to each other) and the other side's rows
// decide which is kept.
struct ResultSink {
  std::function<void(const std::vector<const Attributum*>&)> columns;
  std::function<void(const Record&)> row;
  std::function<void(ResultTable, size_t)> rows;
  bool in_order = true;
};

// A relation that a join reads; `last_use` when no later join reads it,
// so that its file goes once it is partitioned, which leaves the page cache
// and the disk more room. `owned` holds an inner join's result.
struct JoinInput {
  SpilledRelation* relation;
  bool last_use;
  std::shared_ptr<SpilledRelation> owned;
};

// One relation of a join as its partitions are read: cut into partitions
// on disk, or whole in memory.
class JoinSide {
 public:
  JoinSide(const JoinInput& input, size_t side, const JoinPlan& plan, const BudgetShares& shares,
           const std::string& folder, Progress& progress)
      : relation_(*input.relation) {
    if (plan.whole(side)) {
      whole_ = std::make_shared<const Block>(load_block(*relation_.file, relation_.pieces(), relation_));
    } else {
      parts_ = partition(relation_, side, plan, shares.partition_buffers, folder, progress);
    }
    if (input.last_use) {
      input.relation->file->release(input.relation->records);
      input.relation->file.reset();
    }
  }
  bool empty(size_t k) const { return whole_ ? whole_->tags.empty() : parts_->empty(k); }
  // The blocks of partition k: the spans of each, or one of none for the whole.
  std::vector<std::vector<FileSpan>> blocks(size_t k, uint64_t most) const {
    return whole_ ? std::vector<std::vector<FileSpan>>(1) : blocks_of(parts_->spans(k), most);
  }
  // The block of `spans`: the whole relation, or loaded.
  std::shared_ptr<const Block> block(const std::vector<FileSpan>& spans) const {
    if (whole_) return whole_;
    return std::make_shared<const Block>(load_block(parts_->file(), spans, relation_));
  }

 private:
  const SpilledRelation& relation_;
  std::optional<Partitions> parts_;
  std::shared_ptr<const Block> whole_;
};

// A join under way: its sides (one side twice for a relation joined with
// itself) and what it works within.
struct PartitionedJoin {
  const JoinSide& left;
  const JoinSide& right;
  bool itself;
  size_t width;  // of the result
  const BudgetShares& shares;
  const std::string& folder;
  Progress& progress;
  DroppedRows& dropped;
};

// The pairs of two relations in memory, or none when they are more than
// the budget allows. Never more than the engine makes before it joins again
// without the rows equivalent to earlier ones, which would number the pairs
// by the rows that are left rather than the block's.
std::optional<MatchingPairs> pairs_within_budget(const std::shared_ptr<const Relation>& left,
                                                 const std::shared_ptr<const Relation>& right,
                                                 const BudgetShares& shares) {
  const uint64_t most_pairs = std::min(shares.most_pairs, pairs_before_retry(left->row_count, right->row_count));
  try {
    MatchingPairs pairs = find_matching_pairs(left, right, most_pairs);
    if (pairs.left != left || pairs.right != right) throw std::logic_error("a join in blocks lost its rows' numbers");
    return pairs;
  } catch (const PairsOverBudget&) {
    return std::nullopt;
  }
}

// Where the runs of a block pair go, and what keeps the blocks' text,
// which their relations view, until the runs are written.
struct RunsTo {
  RunsBehind& runs;
  std::shared_ptr<const void> texts;
};

void join_into_runs(const std::shared_ptr<const Relation>& left, const std::vector<uint64_t>& left_tags,
                    const std::shared_ptr<const Relation>& right, const std::vector<uint64_t>& right_tags,
                    const BudgetShares& shares, const RunsTo& runs, DroppedRows& dropped);

// The kept pairs of `pairs` in row order (order_rows), the result rows
// dropped among them handed to `dropped` with the tags of their rows.
BulkVector<uint32_t> ordered_rows(const MatchingPairs& pairs, const std::vector<uint64_t>& left_tags,
                                  const std::vector<uint64_t>& right_tags, DroppedRows& dropped) {
  MergedRows merged;
  merged.each = [&](const MergedRows::Merge& merge) {
    const ColumnSource& source = pairs.sources[merge.column];
    const Relation& relation = source.from_left ? *pairs.left : *pairs.right;
    const std::vector<uint64_t>& tags = source.from_left ? left_tags : right_tags;
    const uint32_t kept = pairs.row_of(merge.kept, source), dropped_row = pairs.row_of(merge.dropped, source);
    dropped.add(merge.column, relation.cell(kept, source.position), tags[kept],
                relation.cell(dropped_row, source.position), tags[dropped_row], [&](const auto& visit) {
                  for (size_t c = 0; c < relation.width(); ++c) visit(relation.cell(dropped_row, c));
                });
  };
  return order_rows(pairs, &merged);
}

// The rows of a block less those equivalent to an earlier one, which
// join_halves_into_runs sets aside before it halves: `rows` and `tags`
// themselves when there are none. A row set aside has a later tag than the
// row it repeats, in the same block, so the merge would drop every result
// row that it makes: those go to `dropped`, as `side` of the join, each
// for as many rows of `other` (of tags `other_tags`) as it would pair with.
std::pair<std::shared_ptr<const Relation>, std::vector<uint64_t>> without_equivalents(
    const std::shared_ptr<const Relation>& rows, const std::vector<uint64_t>& tags, const Relation& other,
    const std::vector<uint64_t>& other_tags, size_t side, DroppedRows& dropped) {
  std::vector<std::pair<uint32_t, uint32_t>> left_out;
  const BulkVector<uint32_t> kept = rows_without_equivalents(*rows, other.columns, [&](uint32_t first, uint32_t row) {
    if (rows.get() != &other) left_out.emplace_back(first, row);
  });
  if (kept.size() == rows->row_count) return {rows, tags};
  if (!left_out.empty()) dropped.add_left_out(*rows, tags, side, left_out, other, other_tags);
  std::vector<uint64_t> kept_tags(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) kept_tags[i] = tags[kept[i]];
  return {std::make_shared<const Relation>(rows->rows_of(kept)), std::move(kept_tags)};
}

// Joins two relations whose pairs are more than the budget allows into
// runs without the rows of either that are equivalent to earlier ones of
// it; false, having written nothing, when neither has such rows.
bool join_without_equivalents_into_runs(const std::shared_ptr<const Relation>& left,
                                        const std::vector<uint64_t>& left_tags,
                                        const std::shared_ptr<const Relation>& right,
                                        const std::vector<uint64_t>& right_tags, const BudgetShares& shares,
                                        const RunsTo& runs, DroppedRows& dropped) {
  const bool itself = left == right;
  // A row left out of the left pairs with every row of the right; one of
  // the right, with the left rows kept, so that no pair counts twice.
  const auto [kept_left, kept_left_tags] = without_equivalents(left, left_tags, *right, right_tags, 0, dropped);
  if (itself) {
    if (kept_left == left) return false;
    join_into_runs(kept_left, kept_left_tags, kept_left, kept_left_tags, shares, runs, dropped);
    return true;
  }
  const auto [kept_right, kept_right_tags] =
      without_equivalents(right, right_tags, *kept_left, kept_left_tags, 1, dropped);
  if (kept_left == left && kept_right == right) return false;
  // The result rows of a kept row stand for those of its repeats of the
  // same text (DroppedRows::weight) until these are joined.
  join_into_runs(kept_left, kept_left_tags, kept_right, kept_right_tags, shares, runs, dropped);
  dropped.forget_weights();
  return true;
}

// Joins two relations whose pairs are more than the budget allows into
// runs: sets aside the rows equivalent to earlier ones, or else halves the left one (or, of one row, the right) and
// joins the halves in turn.
void join_halves_into_runs(const std::shared_ptr<const Relation>& left, const std::vector<uint64_t>& left_tags,
                           const std::shared_ptr<const Relation>& right, const std::vector<uint64_t>& right_tags,
                           const BudgetShares& shares, const RunsTo& runs, DroppedRows& dropped) {
  if (join_without_equivalents_into_runs(left, left_tags, right, right_tags, shares, runs, dropped)) return;
  const bool cut_left = left->row_count > 1;
  const Relation& cut = cut_left ? *left : *right;
  const std::vector<uint64_t>& tags = cut_left ? left_tags : right_tags;
  const size_t middle = cut.row_count / 2;
  for (const auto& [part, part_tags] :
       {rows_of_block(cut, tags, 0, middle), rows_of_block(cut, tags, middle, cut.row_count)}) {
    if (cut_left) {
      join_into_runs(part, part_tags, right, right_tags, shares, runs, dropped);
    } else {
      join_into_runs(left, left_tags, part, part_tags, shares, runs, dropped);
    }
  }
}

// Writes the rows of `pairs`, in row order, as one sorted run, each with
// the tags of the rows it joins, which order equivalent rows as the join
// generated them: equivalent ones too, which the merge drops, and so finds
// each row dropped against the first of all the runs.
void write_run(MatchingPairs pairs, const std::vector<uint64_t>& left_tags, const std::vector<uint64_t>& right_tags,
               const BudgetShares& shares, const RunsTo& to, const DroppedRows& dropped) {
  BulkVector<uint32_t> order = order_all_rows(pairs);
  if (dropped.weighs() || bytes_in_flight(pairs, order) > shares.written_behind) {
    // The weights are the block's, until it is joined; a run too large to
    // wait beside the next block pair's join is written at once.
    return to.runs.write_now(pairs, order, left_tags, right_tags,
                             [&](uint64_t left, uint64_t right) { return dropped.weight(left, right); });
  }
  to.runs.write(RunOfPairs{std::move(pairs), std::move(order), left_tags, right_tags, to.texts});
}

// Joins two relations in memory into sorted runs: one, or more when their
// pairs must be made in pieces.
void join_into_runs(const std::shared_ptr<const Relation>& left, const std::vector<uint64_t>& left_tags,
                    const std::shared_ptr<const Relation>& right, const std::vector<uint64_t>& right_tags,
                    const BudgetShares& shares, const RunsTo& runs, DroppedRows& dropped) {
  if (std::optional<MatchingPairs> pairs = pairs_within_budget(left, right, shares)) {
    write_run(std::move(*pairs), left_tags, right_tags, shares, runs, dropped);
  } else {
    join_halves_into_runs(left, left_tags, right, right_tags, shares, runs, dropped);
  }
}

// Joins partition k of both sides into runs: every left block with every
// right block (one block of a relation joined with itself, with itself).
void join_partition_into_runs(const PartitionedJoin& join, size_t k, RunsBehind& runs) {
  if (join.left.empty(k) || join.right.empty(k)) return;
  const auto left_blocks = join.left.blocks(k, join.shares.block);
  const auto right_blocks = join.right.blocks(k, join.shares.block);
  for (const auto& left_spans : left_blocks) {
    const std::shared_ptr<const Block> left = join.left.block(left_spans);
    if (join.itself && left_blocks.size() == 1)
      return join_into_runs(left->relation, left->tags, left->relation, left->tags, join.shares, RunsTo{runs, left},
                            join.dropped);
    for (const auto& right_spans : right_blocks) {
      const std::shared_ptr<const Block> right = join.right.block(right_spans);
      const RunsTo to{runs, std::make_shared<const std::array<std::shared_ptr<const Block>, 2>>(
                                std::array<std::shared_ptr<const Block>, 2>{left, right})};
      join_into_runs(left->relation, left->tags, right->relation, right->tags, join.shares, to, join.dropped);
    }
  }
}

// Merges `runs` into `sink`.
void merge_into(RunWriter& runs, const PartitionedJoin& join, const ResultSink& sink) {
  merge_in_passes(
      runs.finish(), join.width, join.shares.merge, join.folder, join.progress,
      [&](const Record& record) { sink.row(record); },
      [&](const Record& kept, const Record& dropped) { join.dropped.add_records(kept, dropped); });
}

// Joins partition k of both sides straight into `sink` when each is one
// block and their pairs fit; returns false, having written those blocks'
// pairs in pieces into runs made in `runs`, when they do not.
bool join_partition_straight(const PartitionedJoin& join, const std::vector<FileSpan>& left_spans,
                             const std::vector<FileSpan>& right_spans, const ResultSink& sink,
                             std::optional<RunWriter>& runs) {
  const std::shared_ptr<const Block> left = join.left.block(left_spans);
  const std::shared_ptr<const Block> right = join.itself ? left : join.right.block(right_spans);
  if (std::optional<MatchingPairs> pairs = pairs_within_budget(left->relation, right->relation, join.shares)) {
    BulkVector<uint32_t> rows = ordered_rows(*pairs, left->tags, right->tags, join.dropped);
    const size_t text_size = left->text.size() + (join.itself ? 0 : right->text.size());
    sink.rows(ResultTable{std::move(*pairs), std::move(rows)}, text_size);
    return true;
  }
  RunsBehind behind(runs.emplace(join.folder), false);
  join_halves_into_runs(left->relation, left->tags, right->relation, right->tags, join.shares, RunsTo{behind, nullptr},
                        join.dropped);
  return false;
}

// Joins partition k of both sides on its own into `sink`: straight when
// each is one block and their pairs fit, or else into runs merged into
// `sink` once the blocks are let go. Its rows follow those of the partition
// before in order when the partitions are ranges.
void join_partition_alone(const PartitionedJoin& join, size_t k, const ResultSink& sink) {
  if (join.left.empty(k) || join.right.empty(k)) return;
  const auto left_blocks = join.left.blocks(k, join.shares.block);
  const auto right_blocks = join.right.blocks(k, join.shares.block);
  std::optional<RunWriter> runs;  // made only when needed: a file each
  if (left_blocks.size() == 1 && right_blocks.size() == 1) {
    if (join_partition_straight(join, left_blocks[0], right_blocks[0], sink, runs)) return;
  } else {
    RunsBehind behind(runs.emplace(join.folder), false);
    join_partition_into_runs(join, k, behind);
  }
  merge_into(*runs, join, sink);
}

// The plan of a join of `left` and `right`, its samples read from their
// files.
JoinPlan plan_for(const SpilledRelation& left, const SpilledRelation& right, bool itself,
                  const Attributum* first_column, const BudgetShares& shares) {
  const SpilledRelation* sides[2] = {&left, &right};
  const ReadSample read_sample = [&](size_t side, size_t column) {
    const SpilledRelation& relation = *sides[side];
    std::vector<SampledValue> sampled;
    std::string text;
    Record record;
    for (const FileSpan& place : relation.sample.places()) {
      text.resize(place.size);
      relation.file->read(place.offset, place.size, text.data());
      parse_record(text, relation.shape(), record);
      sampled.push_back(SampledValue{std::string(record.values[column]), place.size});
    }
    return sampled;
  };
  return plan_join(PlanSide{&left.columns, left.records.size}, PlanSide{&right.columns, right.records.size}, itself,
                   first_column, shares.partition_for(left.records.size + right.records.size), shares.block,
                   read_sample);
}

// The odd values of `relation` in the columns that two of the named
// relations hold, which are those the join in memory looks for them in
// (evaluate's shared_column_names): a column that only a table joined with
// itself holds is left out.
OddValues odd_values_of_shared_columns(const SpilledRelation& relation, const std::vector<SpilledRelation*>& named) {
  OddValues odd = relation.odd_values;
  for (size_t c = 0; c < odd.columns.size() && c < relation.columns.size(); ++c) {
    const std::string_view name = relation.columns[c]->name;
    const SpilledRelation* holder = nullptr;
    bool shared = false;
    for (const SpilledRelation* other : named) {
      if (std::none_of(other->columns.begin(), other->columns.end(),
                       [&](const Attributum* column) { return column->name == name; }))
        continue;
      if (holder == nullptr) holder = other;
      shared |= holder != other;
    }
    if (!shared) odd.columns[c].clear();
  }
  return odd;
}

// Warns about the rows of either relation without a partner whose key is
// another spelling of a partner's, as the join in memory does: reads the key
// values of a relation once only when the other holds odd spellings in its
// key.
void check_spellings(const SpilledRelation& left, const SpilledRelation& right, const SpilledInput& input) {
  const SpilledRelation* sides[2] = {&left, &right};
  if (input.warnings == nullptr) return;
  SpellingCheck check;
  const OddValues left_odd = odd_values_of_shared_columns(left, input.named),
                  right_odd = odd_values_of_shared_columns(right, input.named);
  const std::vector<std::array<size_t, 2>> keys = check.add_keys(left.columns, right.columns, &left_odd, &right_odd);
  if (check.empty()) return;
  for (size_t side = 0; side < 2; ++side) {
    const SpilledRelation& relation = *sides[side];
    if (!relation.file) continue;
    bool looks = false;
    for (size_t key = 0; key < keys.size(); ++key) looks |= check.looks_at(side, key);
    if (!looks) continue;
    RunReader reader(*relation.file, {relation.records}, relation.shape(), kFlushBytes);
    Record record;
    while (reader.next(record))
      for (size_t key = 0; key < keys.size(); ++key) {
        if (!check.looks_at(side, key)) continue;
        if (relation.rows_in_order) {
          check.see(side, key, record.values[keys[key][side]]);
        } else {
          check.see_unordered(side, key, record.values[keys[key][side]], record.values);
        }
      }
  }
  check.report(input.source_name, *input.warnings);
}

// Joins two spilled relations (one relation with itself when they are the
// same) into `sink`.
void join_pair(const JoinInput& left_input, const JoinInput& right_input, const OutOfCoreSettings& settings,
               Progress& progress, const ResultSink& sink, const SpilledInput& input) {
  const SpilledRelation &left = *left_input.relation, &right = *right_input.relation;
  const bool itself = &left == &right;
  if (!itself) check_spellings(left, right, input);
  const BudgetShares shares(settings.budget);
  const std::vector<const Attributum*> columns = result_columns(left.columns, right.columns);
  sink.columns(columns);
  const JoinPlan plan = plan_for(left, right, itself, columns.empty() ? nullptr : columns[0], shares);
  const JoinSide left_side(left_input, 0, plan, shares, settings.folder, progress);
  const std::optional<JoinSide> right_side =
      itself ? std::nullopt
             : std::optional<JoinSide>(std::in_place, right_input, 1, plan, shares, settings.folder, progress);
  DroppedRows dropped(left, right);
  const PartitionedJoin join{
      left_side, itself ? left_side : *right_side, itself, columns.size(), shares, settings.folder, progress, dropped};
  if (plan.by_ranges() || !sink.in_order) {
    // Partitions by hash each hold every result row equivalent to one of
    // theirs (JoinPlan::partition_of), so each drops its own, and rows that
    // need not come in order skip the runs and the merge of all.
    for (size_t k = 0; k < plan.count(); ++k) {
      join_partition_alone(join, k, sink);
      progress.show("joining", k + 1, plan.count());
    }
  } else {
    RunWriter runs(settings.folder);
    {
      RunsBehind behind(runs, thread_count() > 1);
      for (size_t k = 0; k < plan.count(); ++k) {
        join_partition_into_runs(join, k, behind);
        progress.show("joining", k + 1, plan.count());
      }
      behind.finish();
    }
    merge_into(runs, join, sink);
  }
  if (input.warnings != nullptr) dropped.report(input.source_name, *input.warnings);
}

// Joins two spilled relations into a relation of the next join.
JoinInput join_into_relation(const JoinInput& left, const JoinInput& right, const OutOfCoreSettings& settings,
                             Progress& progress, const SpilledInput& input) {
  auto relation = std::make_shared<SpilledRelation>();
  relation->columns_sorted = true;
  relation->rows_in_order = false;
  relation->file = std::make_shared<SpillFile>(settings.folder);
  relation->file->write_behind(write_behind_share(settings.budget));
  relation->sample = RecordSample(BudgetShares(settings.budget).result_sample());
  RelationWriter writer(*relation);
  const ResultSink sink{[&](const std::vector<const Attributum*>& columns) { relation->columns = columns; },
                        [&](const Record& record) {
                          writer.add([&](auto put) {
                            for (const std::string_view value : record.values) put(value);
                          });
                        },
                        [&](ResultTable result, size_t) {
                          for (const uint32_t pair : result.rows)
                            writer.add([&](auto put) { result.pairs.for_each_value(pair, put); });
                        },
                        false};
  join_pair(left, right, settings, progress, sink, input);
  writer.flush();
  SpilledRelation* joined = relation.get();
  return JoinInput{joined, true, std::move(relation)};
}

// Joins the relations of `input` into `sink`, nested as evaluate nests them.
void join_spilled(SpilledInput& input, const OutOfCoreSettings& settings, Progress& progress, const ResultSink& sink) {
  const std::vector<SpilledRelation*>& named = input.named;
  if (named.empty()) return sink.columns({});
  join_nested(
      named.size(),
      [&](size_t i) {
        // A table that the join line names twice is read by two joins.
        return JoinInput{named[i], std::count(named.begin(), named.end(), named[i]) == 1, nullptr};
      },
      [&](const JoinInput& left, const JoinInput& right) {
        return join_into_relation(left, right, settings, progress, input);
      },
      [&](const JoinInput& left, const JoinInput& right) { join_pair(left, right, settings, progress, sink, input); });
}

}  // namespace

size_t input_window(uint64_t budget) { return static_cast<size_t>(std::clamp<uint64_t>(budget / 16, 4096, 4 << 20)); }

void write_spilled_result(SpilledInput& input, const OutOfCoreSettings& settings, Progress& progress,
                          const std::function<void(std::string_view)>& output) {
  WriteBehind behind(output, write_behind_share(settings.budget));
  const std::function<void(std::string_view)> sink = [&](std::string_view text) { behind.hand(text); };
  WriteBuffer out(sink);
  const ResultSink rows{
      [&](const std::vector<const Attributum*>& columns) { out.text() = schema_line("result", columns) + '\n'; },
      [&](const Record& record) {
        std::string& text = out.text();
        text += values_text(record);
        text += '\n';
        out.flush_if_full();
      },
      [&](ResultTable result, size_t text_size) {
        out.flush();
        write_result_rows(std::move(result), text_size, sink);
      }};
  join_spilled(input, settings, progress, rows);
  out.flush();
  behind.settle();
}

}  // namespace natjoin

// Cutting a relation into partitions, and partitions into blocks.
#include "out_of_core/partitions.h"

#include <algorithm>

#include "out_of_core/budget_shares.h"
#include "out_of_core/write_behind.h"

namespace natjoin {

Partitions partition(const SpilledRelation& relation, size_t side, const JoinPlan& plan, uint64_t buffers,
                     const std::string& folder, Progress& progress) {
  const size_t count = plan.count();
  Partitions parts{std::make_unique<SpillFile>(folder), std::vector<std::vector<FileSpan>>(count)};
  // The buffers are a quarter of the budget.
  parts.file->write_behind(write_behind_share(buffers * 4));
  const size_t chunk =
      static_cast<size_t>(std::clamp<uint64_t>(buffers / count, kLeastPartitionBuffer, kLargestBuffer));
  std::vector<std::string> chunks(count);
  auto write = [&](size_t k, std::string_view bytes) {
    parts.spans[k].push_back(FileSpan{parts.file->size(), bytes.size()});
    parts.file->append(bytes);
  };
  auto flush = [&](size_t k) {
    write(k, chunks[k]);
    chunks[k].clear();
  };
  RunReader reader(*relation.file, {relation.records}, relation.shape(), kFlushBytes);
  Record record;
  uint64_t done = 0;
  while (reader.next(record)) {
    const size_t k = plan.partition_of(side, record.values);
    if (record.bytes.size() >= chunk) {
      // Straight to the file: a buffer that took it would keep its size for
      // the rest of the run, and every partition's buffer may take one.
      if (!chunks[k].empty()) flush(k);
      write(k, record.bytes);
    } else {
      chunks[k].append(record.bytes);
      if (chunks[k].size() >= chunk) flush(k);
    }
    progress.show("partitioning", ++done, relation.rows);
  }
  for (size_t k = 0; k < count; ++k)
    if (!chunks[k].empty()) flush(k);
  parts.file->settle();
  return parts;
}

std::vector<std::vector<FileSpan>> blocks_of(const std::vector<FileSpan>& spans, uint64_t most) {
  std::vector<std::vector<FileSpan>> blocks;
  uint64_t bytes = 0;
  for (const FileSpan& span : spans) {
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

}  // namespace natjoin

// Cutting a relation into partitions, and partitions into blocks. The
// records are read in rounds of pieces, from one mark of the relation to the
// next: each piece is read and its records' partitions found on any thread,
// then the round's records go to their partitions' buffers in row order (on
// one thread, while the next round is placed), so that the partitions are the
// same whatever the number of threads.
#include "out_of_core/partitions.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "out_of_core/budget_shares.h"
#include "out_of_core/write_behind.h"
#include "parallel.h"

namespace natjoin {

namespace {

// The most bytes of records that one round reads.
constexpr uint64_t kLargestRound = 2 << 20;

// A piece read, and where each of its records lies in it and goes.
struct PlacedPiece {
  struct Placed {
    size_t begin, size, partition;
  };
  std::vector<char> text;
  std::vector<Placed> records;
};

// Reads `span` of `file` (records of `shape`) into `piece`, with each
// record's partition as `plan` finds it for side `side`.
void place_piece(const SpillFile& file, FileSpan span, RecordShape shape, const JoinPlan& plan, size_t side,
                 PlacedPiece& piece) {
  piece.text.resize(static_cast<size_t>(span.size));
  file.read(span.offset, span.size, piece.text.data());
  piece.records.clear();
  Record record;
  const std::string_view text(piece.text.data(), piece.text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t used = parse_record(text.substr(at), shape, record);
    if (used == 0) throw std::logic_error("a temporary file ends within a record");
    piece.records.push_back(PlacedPiece::Placed{at, used, plan.partition_of(side, record.values)});
    at += used;
  }
}

// The partitions' buffers, each flushed to the file as a span of its
// partition when it is full.
class PartitionBuffers {
 public:
  PartitionBuffers(Partitions& parts, size_t count, size_t chunk)
      : parts_(parts), chunk_(chunk), buffers_(count, std::string(Partitions::kRoom, '\0')) {}

  void add(size_t k, std::string_view bytes) {
    std::string& buffer = buffers_[k];
    if (bytes.size() >= chunk_) {
      // Straight to the file: a buffer that took it would keep its size for
      // the rest of the run, and every partition's buffer may take one.
      if (buffer.size() > Partitions::kRoom) flush(k);
      parts_.append(k, bytes);
      return;
    }
    buffer.append(bytes);
    if (buffer.size() - Partitions::kRoom >= chunk_) flush(k);
  }
  void flush_all() {
    for (size_t k = 0; k < buffers_.size(); ++k)
      if (buffers_[k].size() > Partitions::kRoom) flush(k);
  }

 private:
  void flush(size_t k) {
    parts_.append_after_room(k, buffers_[k]);
    buffers_[k].resize(Partitions::kRoom);
  }

  Partitions& parts_;
  const size_t chunk_;
  std::vector<std::string> buffers_;  // each with room for the place of the span before
};

// The end of the round of `pieces` that starts at `first`: pieces of at most
// `round` bytes in all, one at least.
size_t round_end(const std::vector<FileSpan>& pieces, size_t first, uint64_t round) {
  size_t last = first;
  for (uint64_t bytes = 0; last < pieces.size() && (last == first || bytes + pieces[last].size <= round); ++last)
    bytes += pieces[last].size;
  return last;
}

// Puts the records of the first `count` of `placed` into their partitions'
// buffers, in row order.
void put_placed(const std::vector<PlacedPiece>& placed, size_t count, PartitionBuffers& out) {
  for (size_t j = 0; j < count; ++j)
    for (const PlacedPiece::Placed& record : placed[j].records)
      out.add(record.partition, std::string_view(placed[j].text.data() + record.begin, record.size));
}

}  // namespace

Partitions partition(const SpilledRelation& relation, size_t side, const JoinPlan& plan, uint64_t buffers,
                     const std::string& folder, Progress& progress) {
  const size_t count = plan.count();
  Partitions parts(std::make_unique<SpillFile>(folder), count);
  // The buffers are a quarter of the budget.
  parts.file().write_behind(write_behind_share(buffers * 4));
  const size_t chunk =
      static_cast<size_t>(std::clamp<uint64_t>(buffers / count, kLeastPartitionBuffer, kLargestBuffer));
  PartitionBuffers out(parts, count, chunk);
  const std::vector<FileSpan> pieces = relation.pieces();
  const uint64_t round = std::clamp<uint64_t>(buffers / 8, kMarkBytes, kLargestRound);
  // Two rounds at a time: the records of the one before put in their
  // partitions' buffers, one task, while the pieces of this one are
  // placed, a task each.
  std::vector<PlacedPiece> placed[2];
  size_t before = 0;  // the pieces of the round before, in placed[1 - turn]
  uint64_t done = 0;
  progress.show("partitioning", done, relation.rows);
  for (size_t first = 0, turn = 0; first < pieces.size() || before > 0; turn = 1 - turn) {
    const size_t last = round_end(pieces, first, round);
    std::vector<PlacedPiece>& now = placed[turn];
    const std::vector<PlacedPiece>& previous = placed[1 - turn];
    if (now.size() < last - first) now.resize(last - first);
    const size_t put = before > 0 ? 1 : 0;
    run_tasks(put + last - first, [&](size_t i) {
      if (i >= put)
        return place_piece(*relation.file, pieces[first + i - put], relation.shape(), plan, side, now[i - put]);
      put_placed(previous, before, out);
    });
    for (size_t j = 0; j < before; ++j) done += previous[j].records.size();
    progress.show("partitioning", done, relation.rows);
    before = last - first;
    first = last;
  }
  out.flush_all();
  parts.file().settle();
  return parts;
}

Partitions::Partitions(std::unique_ptr<SpillFile> file, size_t count)
    : file_(std::move(file)), last_(count, FileSpan{0, 0}) {}

void Partitions::append_after_room(size_t k, std::string& records) {
  std::memcpy(records.data(), &last_[k], kRoom);
  last_[k] = FileSpan{file_->size() + kRoom, records.size() - kRoom};
  file_->append_taken(records);
}

void Partitions::append(size_t k, std::string_view records) {
  file_->append(std::string_view(reinterpret_cast<const char*>(&last_[k]), kRoom));
  last_[k] = FileSpan{file_->size(), records.size()};
  file_->append(records);
}

std::vector<FileSpan> Partitions::spans(size_t k) const {
  std::vector<FileSpan> spans;
  for (FileSpan span = last_[k]; span.size > 0;) {
    spans.push_back(span);
    file_->read(span.offset - kRoom, kRoom, reinterpret_cast<char*>(&span));
  }
  std::reverse(spans.begin(), spans.end());
  return spans;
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

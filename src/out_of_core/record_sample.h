// A sample of the records of a relation set aside on disk, drawn evenly from
// all of them as they are written (reservoir sampling), so that a join can
// cut the relation into ranges of about equal size before reading it again.
// It holds where each sampled record lies in the relation's file, so that
// it stays small whatever the records' length.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "hashing.h"
#include "out_of_core/spill_file.h"

namespace natjoin {

class RecordSample {
 public:
  // Enough to place a few thousand cuts within a few percent of their share.
  static constexpr size_t kSize = 4096;
  // Enough to cut a relation into a few ranges, when many share the budget.
  static constexpr size_t kLeastSize = 16;

  // A sample of `size` places (kLeastSize to kSize).
  explicit RecordSample(size_t size = kSize) : size_(std::clamp(size, kLeastSize, kSize)) {}

  // Takes the record at `place` into the sample with the chance that keeps
  // every record offered so far equally likely to be in it. Which records to
  // take is drawn ahead, by how many to skip (Li's algorithm L), so that a
  // record passed over costs a comparison.
  void offer(FileSpan place) {
    const uint64_t seen = seen_++;
    if (seen < size_) {
      places_.push_back(place);
      if (seen + 1 == size_) draw_next(seen);
      return;
    }
    if (seen < next_) return;
    places_[static_cast<size_t>(mix_bits(state_ += 0x9e3779b97f4a7c15) % size_)] = place;
    draw_next(seen);
  }

  // Where each sampled record lies in the relation's file.
  const std::vector<FileSpan>& places() const { return places_; }

 private:
  // A uniform number in (0, 1).
  double uniform() { return (static_cast<double>(mix_bits(state_ += 0x9e3779b97f4a7c15) >> 11) + 0.5) * 0x1p-53; }
  // Draws which record after `taken` is the next to take.
  void draw_next(uint64_t taken) {
    weight_ *= std::exp(std::log(uniform()) / static_cast<double>(size_));
    const double skip = std::floor(std::log(uniform()) / std::log1p(-weight_));
    next_ = skip < 1e18 ? taken + 1 + static_cast<uint64_t>(skip) : UINT64_MAX;
  }

  size_t size_;
  std::vector<FileSpan> places_;
  uint64_t seen_ = 0;
  uint64_t next_ = UINT64_MAX;
  uint64_t state_ = 0;
  double weight_ = 1;
};

}  // namespace natjoin

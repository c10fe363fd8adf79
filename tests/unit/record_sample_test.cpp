// The sample that cuts a relation into ranges of about equal size: drawn
// evenly from every record offered, whatever their order, so that sorted
// input does not crowd one partition.
#include "out_of_core/record_sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace natjoin {
namespace {

// The share of the sample that falls in each tenth of `count` records at
// offsets 0 to count - 1, offered in order.
std::vector<double> tenths_of_sample(uint64_t count, size_t size = RecordSample::kSize) {
  RecordSample sample(size);
  for (uint64_t i = 0; i < count; ++i) sample.offer({i, 1});
  std::vector<double> shares(10, 0);
  for (const FileSpan& place : sample.places()) shares[place.offset * 10 / count] += 1;
  for (double& share : shares) share /= static_cast<double>(sample.places().size());
  return shares;
}

TEST(RecordSample, KeepsEveryRecordUntilFullThenSpreadsOverAll) {
  RecordSample few;
  for (uint64_t i = 0; i < 100; ++i) few.offer({i, 1});
  EXPECT_EQ(few.places().size(), 100u);

  for (const uint64_t count : {uint64_t{RecordSample::kSize} * 3, uint64_t{1} << 20, uint64_t{10'000'000}}) {
    const std::vector<double> shares = tenths_of_sample(count);
    // Each tenth holds about 410 of 4,096: a share off by half of that is
    // far beyond chance, and a sample kept from the start or the end has
    // nothing in most tenths.
    for (size_t tenth = 0; tenth < shares.size(); ++tenth)
      EXPECT_NEAR(shares[tenth], 0.1, 0.02) << count << " records, tenth " << tenth;
  }
}

// A smaller sample, of the places that a share of the budget holds, holds
// no more and spreads as evenly for its size; a share too small for any use
// is raised to the least.
TEST(RecordSample, OfASizeHoldsThatManySpreadOverAll) {
  for (const size_t size : {size_t{0}, size_t{400}}) {
    RecordSample sample(size);
    for (uint64_t i = 0; i < 100'000; ++i) sample.offer({i, 1});
    EXPECT_EQ(sample.places().size(), std::max(size, RecordSample::kLeastSize));
  }
  // Each tenth holds about 40 of 400.
  const std::vector<double> shares = tenths_of_sample(1 << 20, 400);
  for (size_t tenth = 0; tenth < shares.size(); ++tenth) EXPECT_NEAR(shares[tenth], 0.1, 0.05) << "tenth " << tenth;
}

}  // namespace
}  // namespace natjoin

// Writes handed to the writer thread, copied or taken: written whole and in
// order, however the pieces compare with the bytes that may wait; a failure thrown back to
// the thread that handed the bytes, and the writes after it dropped; a
// temporary file read back while its writes are behind; and the same on one
// thread, where the writes are made at once.
#include "out_of_core/write_behind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"
#include "out_of_core/spill_file.h"
#include "parallel.h"
#include "temporary_folder.h"

namespace natjoin {
namespace {

class WriteBehindTest : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override { set_parallel_for_testing(GetParam(), false); }
  void TearDown() override { set_parallel_for_testing(0, false); }
};

// Pieces shorter than, as long as, and far longer than the bytes that may wait.
std::vector<std::string> pieces() {
  std::vector<std::string> all;
  for (size_t size : {1, 7, 16, 17, 100, 3, 1000, 0, 64})
    all.push_back(std::string(size, static_cast<char>('a' + all.size())));
  return all;
}

TEST_P(WriteBehindTest, WritesInOrder) {
  std::string written;
  std::string expected;
  WriteBehind behind([&](std::string_view bytes) { written.append(bytes); }, 16);
  for (const std::string& piece : pieces()) {
    behind.hand(piece);
    expected += piece;
  }
  behind.settle();
  EXPECT_EQ(written, expected);
}

TEST_P(WriteBehindTest, TakesStringsInOrderAmongCopies) {
  std::string written;
  std::string expected;
  WriteBehind behind([&](std::string_view bytes) { written.append(bytes); }, 16);
  size_t turn = 0;
  for (std::string piece : pieces()) {
    expected += piece;
    // Every other piece taken; a string left empty takes the next bytes.
    if (turn++ % 2 == 0) {
      behind.hand(piece);
      continue;
    }
    behind.take(piece);
    EXPECT_TRUE(piece.empty());
    piece += "+";
    behind.take(piece);
    expected += "+";
  }
  behind.settle();
  EXPECT_EQ(written, expected);
}

TEST_P(WriteBehindTest, FailureComesBack) {
  std::string written;
  WriteBehind behind(
      [&](std::string_view bytes) {
        if (written.size() >= 10) throw Error("cannot write");
        written.append(bytes);
      },
      8);
  bool thrown = false;
  try {
    for (int i = 0; i < 100; ++i) behind.hand("abcd");
    behind.settle();
  } catch (const Error& error) {
    thrown = true;
    EXPECT_STREQ(error.what(), "cannot write");
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(written, "abcdabcdabcd");
  EXPECT_THROW(behind.settle(), Error);
}

TEST_P(WriteBehindTest, SpillFileReadsWhatIsBehind) {
  SpillFile file(temporary_folder());
  file.write_behind(64);
  std::string expected;
  size_t turn = 0;
  for (std::string piece : pieces()) {
    expected += piece;
    if (turn++ % 2 == 0) {
      file.append(piece);
    } else {
      file.append_taken(piece);
      EXPECT_TRUE(piece.empty());
    }
    ASSERT_EQ(file.size(), expected.size());
  }
  std::string back(expected.size(), '\0');
  file.read(0, back.size(), back.data());
  EXPECT_EQ(back, expected);
  file.append("tail");
  std::string tail(4, '\0');
  file.read(expected.size(), 4, tail.data());
  EXPECT_EQ(tail, "tail");
}

INSTANTIATE_TEST_SUITE_P(Threads, WriteBehindTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace natjoin

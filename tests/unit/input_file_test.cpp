// Tests of reading an input file whole: a large file is read in pieces on
// all threads, and every byte must come back in its place whatever the
// file's size against the pieces.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "input_file.h"
#include "parallel.h"
#include "temporary_folder.h"

namespace natjoin {
namespace {

TEST(ReadWholeFile, GivesEveryByteInPlaceWhateverTheSizeAgainstThePieces) {
  set_parallel_for_testing(3, false);
  // Sizes about the 8 MiB pieces: a last piece of one byte, of all but one,
  // and none.
  constexpr size_t kPiece = size_t{8} << 20;
  const std::string path = test_file_path("natjoin_input_file_test.txt");
  for (size_t size : {kPiece - 1, kPiece, kPiece + 1, 2 * kPiece - 1, 3 * kPiece + 13}) {
    std::string text(size, '\0');
    // Bytes that tell their position, so that a piece read into the wrong
    // place shows.
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i + i / 4093) % 26);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    const std::optional<BulkVector<char>> read = read_whole_file(path);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), size);
    ASSERT_TRUE(std::string_view(read->data(), read->size()) == text) << "a file of " << size << " bytes";
  }
  std::remove(path.c_str());
  set_parallel_for_testing(0, false);
}

// A file read with a most number of bytes comes whole up to that number,
// and beyond it comes not at all: the caller then reads it in windows.
TEST(ReadWholeFile, GivesNothingForAFileOfMoreBytesThanTheMost) {
  const std::string path = test_file_path("natjoin_input_file_most_test.txt");
  for (const size_t size : {size_t{0}, size_t{1}, size_t{5000}, size_t{1} << 20}) {
    const std::string text(size, 'x');
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    for (const uint64_t most : {uint64_t{0}, uint64_t{size}, uint64_t{size + 1}, uint64_t{size} / 2}) {
      const std::optional<BulkVector<char>> read = read_whole_file(path, most);
      EXPECT_EQ(read.has_value(), size <= most) << size << " bytes, at most " << most;
      if (read) {
        EXPECT_EQ(read->size(), size);
      }
    }
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace natjoin

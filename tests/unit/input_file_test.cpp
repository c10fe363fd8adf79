// Tests of reading an input file whole: a large file is read in pieces on
// all threads, and every byte must come back in its place whatever the
// file's size against the pieces.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "input_file.h"
#include "parallel.h"

namespace natjoin {
namespace {

TEST(ReadWholeFile, GivesEveryByteInPlaceWhateverTheSizeAgainstThePieces) {
  set_parallel_for_testing(3, false);
  // Sizes about the 8 MiB pieces: a last piece of one byte, of all but one,
  // and none.
  constexpr size_t kPiece = size_t{8} << 20;
  const std::string path = ::testing::TempDir() + "natjoin_input_file_test.txt";
  for (size_t size : {kPiece - 1, kPiece, kPiece + 1, 2 * kPiece - 1, 3 * kPiece + 13}) {
    std::string text(size, '\0');
    // Bytes that tell their position, so that a piece read into the wrong
    // place shows.
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i + i / 4093) % 26);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    const BulkVector<char> read = read_whole_file(path);
    ASSERT_EQ(read.size(), size);
    ASSERT_TRUE(std::string_view(read.data(), read.size()) == text) << "a file of " << size << " bytes";
  }
  std::remove(path.c_str());
  set_parallel_for_testing(0, false);
}

}  // namespace
}  // namespace natjoin

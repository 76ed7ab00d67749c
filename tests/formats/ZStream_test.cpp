/*
 * Tests the zlib stream code in two ways. Stored blocks built from StoredBlockHeaders must inflate
 * back to their input at sizes around the block limit. A TZlibWriter fed in pieces must yield one
 * stream that inflates to the whole input. Inputs are seeded pseudo-random bytes, so each run is
 * the same.
 */
#include "formats/ZStream.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// The input followed by its stored-block headers spliced in, as a sender gathers them.
std::string StoredForm(const std::string& in) {
  // Walks the headers kStoredBlockHeader bytes at a time, putting each header before its next
  // kStoredBlockMax-byte slice. For an empty input the one header goes out with no payload.
  const std::string headers = StoredBlockHeaders(in.size());
  std::string out;
  for (size_t i = 0, at = 0; i * kStoredBlockHeader < headers.size(); ++i, at += kStoredBlockMax) {
    out += headers.substr(i * kStoredBlockHeader, kStoredBlockHeader);
    if (at < in.size()) out += in.substr(at, kStoredBlockMax);
  }
  return out;
}

TEST(ZStream, StoredBlocksInflateToTheirInputAtEveryBlockBoundary) {
  const size_t sizes[] = {0, 1, kStoredBlockMax - 1, kStoredBlockMax, kStoredBlockMax + 1, 2 * kStoredBlockMax, 200000};
  for (size_t n : sizes) {
    const std::string in = RandomBytes(n, static_cast<unsigned>(n));
    const std::string stored = StoredForm(in);
    // Empty input still takes one block; otherwise the count rounds up, so kStoredBlockMax + 1
    // bytes take 2 headers.
    const size_t blocks = n == 0 ? 1 : (n + kStoredBlockMax - 1) / kStoredBlockMax;
    EXPECT_EQ(stored.size(), n + blocks * kStoredBlockHeader) << n;
    EXPECT_EQ(ZlibInflate(stored, true), in) << n;
  }
}

TEST(ZStream, AStreamWrittenPieceByPieceIsOneZlibStreamOfTheWhole) {
  const std::string in = RandomBytes(300000, 1) + std::string(500000, 'z');
  for (size_t piece : {size_t{1000}, size_t{65536}, in.size()}) {
    std::string out;
    TZlibWriter writer(2, in.size(), out);
    for (size_t at = 0; at < in.size(); at += piece) writer.Write(std::string_view(in).substr(at, piece), false);
    writer.Write({}, true);
    EXPECT_EQ(ZlibInflate(out), in) << piece;
    EXPECT_LT(out.size(), in.size()) << "the repeated half compresses";
  }
  std::string empty;
  TZlibWriter(2, 0, empty).Write({}, true);
  EXPECT_EQ(ZlibInflate(empty), "");
}

}  // namespace

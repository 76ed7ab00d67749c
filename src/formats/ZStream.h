// One-call DEFLATE coding: zlib streams (RFC 1950) for the stored map and wav files and the index
// table, raw streams (RFC 1951) for the HTTP content coding, and their inverse for the tools and
// tests that check what the server sends. Free functions; any thread (each keeps its own coder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Compresses `in` into a zlib stream at `level` (1 to 12). `scratch`, when given, is reused across
// calls so each call allocates only its exact result.
std::string ZlibCompress(std::string_view in, int level, std::string* scratch = nullptr);
// Compresses `in` into a raw DEFLATE stream (no header, no checksum) at `level`.
std::string RawDeflate(std::string_view in, int level);
// Inflates a complete zlib stream (or, with `raw`, a raw deflate stream); nothing when the data is
// not such a stream or would inflate to more than `limit` bytes.
std::optional<std::string> ZlibInflate(std::string_view in, bool raw = false,
                                       size_t limit = size_t{1} << 30);

// A zlib stream made piece by piece, for files too big to hold twice: zlib's coder at `level`
// (32 KB window, memory level 8, default strategy). The stream goes to `out`, which reserves the
// worst case once at the start: pages never written take no memory, and the stream never moves.
class TZlibWriter {
 public:
  TZlibWriter(int level, uint64_t inputSize, std::string& out);
  ~TZlibWriter();
  TZlibWriter(const TZlibWriter&) = delete;
  TZlibWriter& operator=(const TZlibWriter&) = delete;
  // Codes the next piece; `last` ends the stream.
  void Write(std::string_view in, bool last);

 private:
  struct TState;
  std::unique_ptr<TState> FState;
  std::string& FOut;
};

// Raw DEFLATE in stored blocks: the input itself cut in runs of kStoredBlockMax bytes, each after
// a header of kStoredBlockHeader bytes. No coding work, and a sender can put the headers between
// slices of the bytes it already holds instead of copying them.
inline constexpr size_t kStoredBlockMax = 65535;
inline constexpr size_t kStoredBlockHeader = 5;
// The headers of the stored blocks of `size` input bytes, one after another (at least one block).
std::string StoredBlockHeaders(size_t size);

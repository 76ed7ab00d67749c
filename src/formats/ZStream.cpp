/*
 * Provides one-call inflation of zlib or raw DEFLATE streams with a cap on output size, a zlib
 * writer that codes input piece by piece into a caller's string, and the header bytes for DEFLATE
 * stored blocks. ZlibInflate feeds all input at once and drains output in 64 KB chunks.
 * TZlibWriter keeps its z_stream behind a pointer, and its Write is called repeatedly until the
 * call with `last` set.
 */
#include "formats/ZStream.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

std::optional<std::string> ZlibInflate(std::string_view in, bool raw, size_t limit) {
  z_stream zs{};
  // Negative window bits make zlib expect a raw DEFLATE stream with no header or checksum; 15
  // expects the zlib wrapper.
  if (inflateInit2(&zs, raw ? -15 : 15) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char chunk[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - zs.avail_out);
    // Z_MEM_ERROR here only stops the loop and makes the result fail. Output may pass the limit by
    // up to one chunk before this check sees it.
    if (out.size() > limit) rc = Z_MEM_ERROR;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // input ended before the stream did
  }
  // Any bytes left after the stream's end fail the call, so a valid stream followed by extra data
  // gives nothing.
  const bool ok = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  if (!ok) return std::nullopt;
  return out;
}

struct TZlibWriter::TState {
  z_stream Zs{};
};

TZlibWriter::TZlibWriter(int level, uint64_t inputSize, std::string& out)
    : FState(std::make_unique<TState>()), FOut(out) {
  if (deflateInit2(&FState->Zs, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflate init failed");
  FOut.clear();
  FOut.reserve(static_cast<size_t>(deflateBound(&FState->Zs, static_cast<uLong>(inputSize))));
}

TZlibWriter::~TZlibWriter() { deflateEnd(&FState->Zs); }

void TZlibWriter::Write(std::string_view in, bool last) {
  z_stream& zs = FState->Zs;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char chunk[65536];
  int rc = Z_OK;
  // A full chunk may mean zlib holds more output, so the loop goes on. With `last`, it goes on
  // until Z_STREAM_END.
  do {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    FOut.append(chunk, sizeof chunk - zs.avail_out);  // within the reservation: no move
  } while (zs.avail_out == 0 || (last && rc != Z_STREAM_END));
}

std::string StoredBlockHeaders(size_t size) {
  // Rounds up to whole blocks. For example, 150000 bytes give 3 blocks, and the last holds 150000
  // - 131070 = 18930 bytes. Size 0 still gets one empty final block.
  const size_t blocks = size == 0 ? 1 : (size + kStoredBlockMax - 1) / kStoredBlockMax;
  std::string headers(blocks * kStoredBlockHeader, '\0');
  for (size_t i = 0; i < blocks; ++i) {
    const size_t len = std::min(kStoredBlockMax, size - i * kStoredBlockMax);
    char* h = &headers[i * kStoredBlockHeader];
    // A stored block's three header bits are padded to a whole byte, so each header is exactly
    // these 5 bytes.
    h[0] = i + 1 == blocks ? 1 : 0;  // BFINAL on the last block, BTYPE 00: stored
    // LEN is little-endian, followed by NLEN, its one's complement, which a decoder checks against
    // LEN.
    h[1] = static_cast<char>(len & 0xFF);
    h[2] = static_cast<char>(len >> 8);
    h[3] = static_cast<char>(~len & 0xFF);
    h[4] = static_cast<char>((~len >> 8) & 0xFF);
  }
  return headers;
}

/*
 * Computes MD5 digests and their lowercase hex text. MD5Init sets the state, MD5Update buffers
 * input in 64-byte blocks and runs Transform on each full block, and MD5Final pads, appends the
 * bit length, writes the digest and wipes the context. MD5Input and MD5String run that sequence
 * over one buffer, while MD5Print and CheckBufferMd5 turn a digest into 32 hex characters.
 */
#include "formats/MD5.h"

#include <cstring>
#include <utility>

namespace {

// The 64 additive constants of MD5, one for each step index.
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Left-rotation counts: four per round, repeated across that round's 16 steps.
constexpr int kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Only called with counts from kS (4 to 23), so neither shift reaches 32.
inline uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// One of the 64 steps, unrolled at compile time: the round function, the message word and the
// rotation are constants, and the four state words rotate by index instead of being moved.
template <int I>
inline void Step(uint32_t (&v)[4], const uint32_t (&x)[16]) {
  // The four words change roles by index: for I = 0, a is v[0] and b, c, d are v[1..3]; for I = 1,
  // a is v[3], b v[0], c v[1], d v[2]. After four steps the roles are back where they began.
  uint32_t& a = v[(4 - I % 4) % 4];
  const uint32_t b = v[(5 - I % 4) % 4], c = v[(6 - I % 4) % 4], d = v[(7 - I % 4) % 4];
  uint32_t f;
  if constexpr (I < 16) {
    f = d ^ (b & (c ^ d));
  } else if constexpr (I < 32) {
    f = c ^ (d & (b ^ c));
  } else if constexpr (I < 48) {
    f = b ^ c ^ d;
  } else {
    f = c ^ (b | ~d);
  }
  // The message word for the step: step 17 takes (5*17+1)%16 = 6, step 33 takes (3*33+5)%16 = 8,
  // step 49 takes (7*49)%16 = 7.
  constexpr int g = I < 16 ? I : I < 32 ? (5 * I + 1) % 16 : I < 48 ? (3 * I + 5) % 16 : (7 * I) % 16;
  a = b + Rotl(a + f + kT[I] + x[g], kS[I]);
}

// The comma fold runs Step<0> to Step<63> in order, which matters because each step reads the
// words the previous steps wrote.
template <int... I>
inline void Steps(uint32_t (&v)[4], const uint32_t (&x)[16], std::integer_sequence<int, I...>) {
  (Step<I>(v, x), ...);
}

void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Block bytes become little-endian words whatever the host byte order.
    x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 |
           uint32_t(block[i * 4 + 2]) << 16 | uint32_t(block[i * 4 + 3]) << 24;
  }
  uint32_t v[4] = {state[0], state[1], state[2], state[3]};
  Steps(v, x, std::make_integer_sequence<int, 64>());
  for (int i = 0; i < 4; ++i) state[i] += v[i];
}

}  // namespace

void MD5Init(MD5Context& Context) {
  std::memset(&Context, 0, sizeof Context);
  Context.State[0] = 0x67452301;
  Context.State[1] = 0xefcdab89;
  Context.State[2] = 0x98badcfe;
  Context.State[3] = 0x10325476;
}

void MD5Update(MD5Context& Context, const void* Input, uint32_t Length) {
  const auto* in = static_cast<const uint8_t*>(Input);
  uint32_t index = (Context.Count[0] >> 3) & 0x3F;
  uint32_t bitsLow = Length << 3;
  Context.Count[0] += bitsLow;
  // Count is a 64-bit bit length held in two words. A low word of 0xFFFFFFF8 plus 8 bits wraps to
  // 0 and carries 1 into the high word, and Length >> 29 adds the bits that Length << 3 shifted
  // out.
  if (Context.Count[0] < bitsLow) ++Context.Count[1];
  Context.Count[1] += Length >> 29;
  uint32_t partLen = 64 - index;
  uint32_t i = 0;
  // With 60 bytes buffered and Length 10: 4 bytes fill the buffer and are transformed, the loop
  // runs no block (4 + 63 >= 10), and the other 6 bytes go to Buffer[0].
  if (Length >= partLen) {
    std::memcpy(&Context.Buffer[index], in, partLen);
    Transform(Context.State, Context.Buffer);
    for (i = partLen; i + 63 < Length; i += 64) Transform(Context.State, &in[i]);
    index = 0;
  }
  if (Length > i) std::memcpy(&Context.Buffer[index], &in[i], Length - i);
}

void MD5Final(MD5Context& Context, MD5Digest& Digest) {
  // The length is taken before padding because the two MD5Update calls below advance Count.
  uint8_t bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<uint8_t>(Context.Count[0] >> (8 * i));
    bits[i + 4] = static_cast<uint8_t>(Context.Count[1] >> (8 * i));
  }
  static const uint8_t kPadding[64] = {0x80};
  uint32_t index = (Context.Count[0] >> 3) & 0x3F;
  // Padding makes the buffered length end at 56 before the 8 length bytes: at index 55 it is 1
  // byte (0x80 alone), at index 56 it is 64 bytes.
  uint32_t padLen = index < 56 ? 56 - index : 120 - index;
  MD5Update(Context, kPadding, padLen);
  MD5Update(Context, bits, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) Digest[i * 4 + j] = static_cast<uint8_t>(Context.State[i] >> (8 * j));
  }
  // The context is wiped, so MD5Init must run again before it is reused.
  std::memset(&Context, 0, sizeof Context);
}

MD5Digest MD5Input(const void* Buffer, uint32_t Count) {
  MD5Context ctx;
  MD5Digest d;
  MD5Init(ctx);
  MD5Update(ctx, Buffer, Count);
  MD5Final(ctx, d);
  return d;
}

MD5Digest MD5String(std::string_view m) {
  return MD5Input(m.data(), static_cast<uint32_t>(m.size()));
}

void MD5PrintTo(const MD5Digest& d, MD5Text& out) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < 16; ++i) {
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 0xF];
  }
}

std::string MD5Print(const MD5Digest& d) {
  MD5Text text;
  MD5PrintTo(d, text);
  return std::string(text.data(), text.size());
}

std::string CheckBufferMd5(const void* Input, int32_t nStartPos, int32_t nCheckSize) {
  // A null input or a negative start or size gives an empty string; a size of 0 gives the digest
  // of no bytes.
  if (Input == nullptr || nStartPos < 0 || nCheckSize < 0) return {};
  return MD5Print(MD5Input(static_cast<const uint8_t*>(Input) + nStartPos,
                           static_cast<uint32_t>(nCheckSize)));
}

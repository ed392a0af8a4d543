// SHA-256: the portable compression of FIPS 180-4, and on x86-64 the same through the SHA
// instructions (sha256rnds2, sha256msg1, sha256msg2), chosen by CPUID at the first start.
#include "sha256.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define HAVE_SHA_INSTRUCTIONS 1
#endif

namespace {

// The 16-byte alignment is required: four_rounds loads these constants with _mm_load_si128, which
// faults on an unaligned address.
alignas(16) const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

using Blocks = void(uint32_t *state, const unsigned char *data, size_t count);

// `n` must stay within 1 to 31, since a shift by 32 is undefined; the callers here pass constants
// from 2 to 22 or up to 25.
inline uint32_t rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// The bytes are widened before the shift, so that a first byte of 0x80 or more does not overflow
// an int. Bytes 61 62 63 80 (hex) give 0x61626380.
inline uint32_t big_endian(const unsigned char *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline uint32_t big_sigma0(uint32_t x) {
  return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22);
}
inline uint32_t big_sigma1(uint32_t x) {
  return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25);
}

// One round, the working variables named where they stand in it, so that eight rounds in a
// row need no moves between them: `d` and `h` take the new values.
inline void one_round(uint32_t a, uint32_t b, uint32_t c, uint32_t &d, uint32_t e, uint32_t f,
                      uint32_t g, uint32_t &h, uint32_t k_and_w) {
  // `g ^ (e & (f ^ g))` takes the bit of f where e has a 1 and that of g where it has a 0.
  const uint32_t t1 = h + big_sigma1(e) + (g ^ (e & (f ^ g))) + k_and_w;
  d += t1;
  // The old `h` went into t1, so it can be overwritten here. The last term is the bitwise majority
  // of a, b and c.
  h = t1 + big_sigma0(a) + ((a & b) | (c & (a | b)));
}

void portable_blocks(uint32_t *state, const unsigned char *data, size_t count) {
  for (; count > 0; --count, data += 64) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t)
      w[t] = big_endian(data + 4 * t);
    // Each word draws on four earlier ones: w[16] comes from w[0], w[1], w[9] and w[14], so the
    // order must be ascending.
    for (int t = 16; t < 64; ++t) {
      const uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4],
             f = state[5], g = state[6], h = state[7];
    // Each call shifts the arguments by one place instead of moving values: the first leaves the
    // new a in `h`, which the second passes first. After eight calls every name is back in its
    // place, as the next pass and the sums below need.
    for (int t = 0; t < 64; t += 8) {
      one_round(a, b, c, d, e, f, g, h, K[t] + w[t]);
      one_round(h, a, b, c, d, e, f, g, K[t + 1] + w[t + 1]);
      one_round(g, h, a, b, c, d, e, f, K[t + 2] + w[t + 2]);
      one_round(f, g, h, a, b, c, d, e, K[t + 3] + w[t + 3]);
      one_round(e, f, g, h, a, b, c, d, K[t + 4] + w[t + 4]);
      one_round(d, e, f, g, h, a, b, c, K[t + 5] + w[t + 5]);
      one_round(c, d, e, f, g, h, a, b, K[t + 6] + w[t + 6]);
      one_round(b, c, d, e, f, g, h, a, K[t + 7] + w[t + 7]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#ifdef HAVE_SHA_INSTRUCTIONS
// Lets these functions use the instructions without compiling the whole program for them; they may
// therefore run only after has_sha_instructions has said yes.
#define SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds: the message words `w` of rounds 4g to 4g+3 with their constants, through
// the state held as ABEF and CDGH.
SHA_TARGET inline void four_rounds(__m128i &abef, __m128i &cdgh, __m128i w, int g) {
  const __m128i words =
      _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i *>(K + 4 * g)));
  // Each instruction does two rounds with the low two of `words` and returns the new ABEF, while
  // the old ABEF serves as the new CDGH. So the two variables swap roles after the first and are
  // right again after the second, for which the shuffle brings down the upper two words.
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(words, 0x0e));
}

// The next four message words, into `w0`, from the sixteen before them: w0 holds the
// oldest four, then w1, w2 and w3 the newest.
SHA_TARGET inline void next_words(__m128i &w0, __m128i w1, __m128i w2, __m128i w3) {
  // The same recurrence as in portable_blocks, four at a time: msg1 adds s0 to w[t - 16], alignr
  // picks w[t - 7] to w[t - 4] out of w2 and w3, and msg2 adds s1, feeding its first two results
  // into its last two.
  w0 = _mm_sha256msg2_epu32(
      _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4)), w3);
}

SHA_TARGET void sha_blocks(uint32_t *state, const unsigned char *data, size_t count) {
  // Reverses the bytes within each 32-bit word, as big_endian does for one.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The state as the instructions take it: ABEF and CDGH, highest word first.
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
  __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
  abcd = _mm_shuffle_epi32(abcd, 0xb1);                // CDAB
  efgh = _mm_shuffle_epi32(efgh, 0x1b);                // EFGH
  __m128i abef = _mm_alignr_epi8(abcd, efgh, 8);      // ABEF
  __m128i cdgh = _mm_blend_epi16(efgh, abcd, 0xf0);    // CDGH
  for (; count > 0; --count, data += 64) {
    const __m128i abef_before = abef, cdgh_before = cdgh;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)), byte_swap);
    four_rounds(abef, cdgh, w[0], 0);
    four_rounds(abef, cdgh, w[1], 1);
    four_rounds(abef, cdgh, w[2], 2);
    four_rounds(abef, cdgh, w[3], 3);
#pragma GCC unroll 12
    // `w` is a ring of the last sixteen words: g = 4 replaces w[0] with words 16 to 19, g = 5 then
    // replaces w[1], reading the new w[0] as its newest.
    for (int g = 4; g < 16; ++g) {
      next_words(w[g % 4], w[(g + 1) % 4], w[(g + 2) % 4], w[(g + 3) % 4]);
      four_rounds(abef, cdgh, w[g % 4], g);
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  abcd = _mm_shuffle_epi32(abef, 0x1b);                // FEBA
  efgh = _mm_shuffle_epi32(cdgh, 0xb1);                // DCHG
  // Undoes the shuffles at the top, so that state[0] to state[7] hold a to h again, the order the
  // portable code and sha256_end use.
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(abcd, efgh, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(efgh, abcd, 8));
}

// All three features are needed: sha_blocks also uses a byte shuffle (SSSE3) and a blend (SSE4.1).
// A CPUID leaf the processor lacks makes the query return 0, and so counts as no.
bool has_sha_instructions() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3))
    return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
}
#endif

Blocks *fastest_blocks() {
#ifdef HAVE_SHA_INSTRUCTIONS
  // A local static is initialised once, even with several threads starting sums, and not before
  // the first call.
  static Blocks *const chosen = has_sha_instructions() ? sha_blocks : portable_blocks;
  return chosen;
#else
  return portable_blocks;
#endif
}

} // namespace

void sha256_start(Sha256_context &context, Sha256_way way) {
  static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(context.state, initial, sizeof initial);
  context.length = 0;
  context.blocks = way == Sha256_way::portable ? portable_blocks : fastest_blocks();
}

void sha256_add(Sha256_context &context, const void *data, size_t size) {
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  // Taken before `length` grows: the length modulo 64 is also the number of bytes waiting in
  // `block`.
  size_t held = context.length % 64;
  context.length += size;
  // With 60 bytes held and 100 added, 4 complete the block, 64 go straight from the caller's data,
  // and 32 are kept for later.
  if (held > 0) {
    const size_t taken = size < 64 - held ? size : 64 - held;
    std::memcpy(context.block + held, bytes, taken);
    bytes += taken;
    size -= taken;
    held += taken;
    // Going on would copy to the start of `block` and spoil the fill count.
    if (held < 64)
      return;
    context.blocks(context.state, context.block, 1);
  }
  if (size >= 64)
    context.blocks(context.state, bytes, size / 64);
  std::memcpy(context.block, bytes + size / 64 * 64, size % 64);
}

void sha256_end(Sha256_context &context, unsigned char *digest) {
  const uint64_t bits = context.length * 8;
  size_t held = context.length % 64;
  // There is room for this byte, as sha256_add never leaves a full block: at most 63 are held.
  context.block[held++] = 0x80;
  // The length needs the last 8 bytes. After 55 held bytes the marker makes 56 and one block is
  // enough; after 56 it makes 57, so this block is zero-filled and a second one carries the
  // length.
  if (held > 56) {
    std::memset(context.block + held, 0, 64 - held);
    context.blocks(context.state, context.block, 1);
    held = 0;
  }
  std::memset(context.block + held, 0, 56 - held);
  // The bit count goes in highest byte first: 3 bytes of data are 24 bits, so the last byte is
  // 0x18.
  for (int i = 0; i < 8; ++i)
    context.block[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  context.blocks(context.state, context.block, 1);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j)
      digest[4 * i + j] = static_cast<unsigned char>(context.state[i] >> (24 - 8 * j));
}

/*
 * Folds whole message blocks into chaining words that the caller holds, for SHA-1, SHA-256 and
 * SHA-512. The SHA-1 and SHA-256 entry points choose an implementation once per call: the x86 SHA
 * instructions when the processor has them and they are not switched off, else the portable
 * rounds; SHA-512 and the unrotated SHA-1 schedule stay portable. Both kinds add each block's
 * result to the state it started from, so a message may be split over calls at any block boundary.
 * Initial values, padding and partial blocks are left to the caller. The only shared mutable state
 * is one process-wide switch.
 */
#include "crypto/Sha.h"

#include <atomic>
#include <bit>

#include "crypto/Bytes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ZEL_SHA_X86 1
#endif

namespace zel::crypto {

namespace {

// The 16-byte alignment is required by SHA256NI_ROUNDS, whose _mm_load_si128 faults on an
// unaligned address. It reads at offsets that are multiples of four words, so every load stays
// aligned.
alignas(16) constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// --- Portable SHA-1 ----------------------------------------------------------

// The message schedule: W[0..15] are the block's words read big-endian,
// W[t] = W[t-3] xor W[t-8] xor W[t-14] xor W[t-16] for t from 16 to 79,
// rotated left by one bit when Rotate is set. The compression keeps the last
// sixteen words only and expands as it goes.
template <bool Rotate>
inline uint32_t Sha1Schedule(uint32_t* w, int t) {
  // Indices wrap modulo 16, so the slot of W[t] still holds W[t-16] when it is read. For t = 16
  // this is w[13] ^ w[8] ^ w[2] ^ w[0], stored over w[0]. Steps must therefore run in ascending
  // order, each exactly once.
  uint32_t x = w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15];
  return w[t & 15] = Rotate ? std::rotl(x, 1) : x;
}

// Picks c where a bit of b is set and d where it is clear, the same as (b & c) | (~b & d) with one
// operation fewer.
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// The bitwise majority of the three words.
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// One step: W from the block for the first sixteen, expanded after that.
#define SHA1_W(i) ((i) < 16 ? w[i] : Sha1Schedule<Rotate>(w, i))
// Instead of moving five variables along, a step changes only e and b: e becomes the new A, and
// the next step gets the names rotated by one place. It expands to two statements, so it must not
// be the bare body of an if or a loop.
#define SHA1_STEP(f, k, a, b, c, d, e, i)              \
  e += std::rotl(a, 5) + f(b, c, d) + (k) + SHA1_W(i); \
  b = std::rotl(b, 30)
// Five steps bring the names back to their starting roles, so consecutive uses need no shuffling.
// The group starting at 15 takes step 15 from the block and steps 16 to 19 from the expanding
// schedule.
#define SHA1_FIVE(f, k, i)               \
  SHA1_STEP(f, k, a, b, c, d, e, i);     \
  SHA1_STEP(f, k, e, a, b, c, d, i + 1); \
  SHA1_STEP(f, k, d, e, a, b, c, i + 2); \
  SHA1_STEP(f, k, c, d, e, a, b, i + 3); \
  SHA1_STEP(f, k, b, c, d, e, a, i + 4)

template <bool Rotate>
void Sha1Portable(uint32_t* state, const uint8_t* block) {
  uint32_t w[16];
  for (int t = 0; t < 16; ++t) w[t] = LoadBE32(block + 4 * t);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  SHA1_FIVE(SHA1_F1, 0x5A827999u, 0);
  SHA1_FIVE(SHA1_F1, 0x5A827999u, 5);
  SHA1_FIVE(SHA1_F1, 0x5A827999u, 10);
  SHA1_FIVE(SHA1_F1, 0x5A827999u, 15);
  SHA1_FIVE(SHA1_F2, 0x6ED9EBA1u, 20);
  SHA1_FIVE(SHA1_F2, 0x6ED9EBA1u, 25);
  SHA1_FIVE(SHA1_F2, 0x6ED9EBA1u, 30);
  SHA1_FIVE(SHA1_F2, 0x6ED9EBA1u, 35);
  SHA1_FIVE(SHA1_F3, 0x8F1BBCDCu, 40);
  SHA1_FIVE(SHA1_F3, 0x8F1BBCDCu, 45);
  SHA1_FIVE(SHA1_F3, 0x8F1BBCDCu, 50);
  SHA1_FIVE(SHA1_F3, 0x8F1BBCDCu, 55);
  SHA1_FIVE(SHA1_F2, 0xCA62C1D6u, 60);
  SHA1_FIVE(SHA1_F2, 0xCA62C1D6u, 65);
  SHA1_FIVE(SHA1_F2, 0xCA62C1D6u, 70);
  SHA1_FIVE(SHA1_F2, 0xCA62C1D6u, 75);
  // The working variables are added to the old state, not stored over it; this chains the blocks
  // and makes the compression one-way.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

// --- Portable SHA-256 and SHA-512 -------------------------------------------

constexpr uint64_t kSha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// The two members of the SHA-2 family differ in their word, their round
// count, their constants and their rotations only.
template <class W>
struct TSha2;

template <>
struct TSha2<uint32_t> {
  // The unrolled loop in Sha2Portable advances 16 rounds at a time, so Rounds must be a multiple
  // of 16.
  static constexpr int Rounds = 64;
  static constexpr const uint32_t* K = kSha256K;
  static uint32_t Load(const uint8_t* p) { return LoadBE32(p); }
  // Names here differ by case alone: S0 and S1 serve the rounds, s0 and s1 the message schedule.
  // The schedule pair ends in a plain shift, not a rotation, so swapping the cases would compile
  // and give wrong digests.
  static uint32_t S0(uint32_t x) { return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22); }
  static uint32_t S1(uint32_t x) { return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25); }
  static uint32_t s0(uint32_t x) { return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3); }
  static uint32_t s1(uint32_t x) { return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10); }
};

template <>
struct TSha2<uint64_t> {
  static constexpr int Rounds = 80;
  static constexpr const uint64_t* K = kSha512K;
  static uint64_t Load(const uint8_t* p) { return LoadBE64(p); }
  static uint64_t S0(uint64_t x) { return std::rotr(x, 28) ^ std::rotr(x, 34) ^ std::rotr(x, 39); }
  static uint64_t S1(uint64_t x) { return std::rotr(x, 14) ^ std::rotr(x, 18) ^ std::rotr(x, 41); }
  static uint64_t s0(uint64_t x) { return std::rotr(x, 1) ^ std::rotr(x, 8) ^ (x >> 7); }
  static uint64_t s1(uint64_t x) { return std::rotr(x, 19) ^ std::rotr(x, 61) ^ (x >> 6); }
};

#define SHA2_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SHA2_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
// Changes only d and h; h ends up as the new a, which the next round sees through its rotated
// arguments. The names W, T and w come from the function that uses the macro.
#define SHA2_ROUND(a, b, c, d, e, f, g, h, i)                     \
  do {                                                            \
    W t1 = h + T::S1(e) + SHA2_CH(e, f, g) + T::K[i] + w[(i)&15]; \
    d += t1;                                                      \
    h = t1 + T::S0(a) + SHA2_MAJ(a, b, c);                        \
  } while (0)
// The slot already holds the word of 16 rounds before, hence the +=. For i = 18 it computes w[2]
// += s1(w[0]) + w[11] + s0(w[3]), where w[0] must already be word 16, so expansion has to go
// upwards.
#define SHA2_EXPAND(i) w[(i)&15] += T::s1(w[((i)-2) & 15]) + w[((i)-7) & 15] + T::s0(w[((i)-15) & 15])
#define SHA2_EIGHT(i)                          \
  SHA2_ROUND(a, b, c, d, e, f, g, h, (i) + 0); \
  SHA2_ROUND(h, a, b, c, d, e, f, g, (i) + 1); \
  SHA2_ROUND(g, h, a, b, c, d, e, f, (i) + 2); \
  SHA2_ROUND(f, g, h, a, b, c, d, e, (i) + 3); \
  SHA2_ROUND(e, f, g, h, a, b, c, d, (i) + 4); \
  SHA2_ROUND(d, e, f, g, h, a, b, c, (i) + 5); \
  SHA2_ROUND(c, d, e, f, g, h, a, b, (i) + 6); \
  SHA2_ROUND(b, c, d, e, f, g, h, a, (i) + 7)
// Expanding eight words ahead of their rounds works because the slots overwritten held words that
// earlier rounds have already consumed.
#define SHA2_EXPAND8(i) \
  SHA2_EXPAND((i) + 0); \
  SHA2_EXPAND((i) + 1); \
  SHA2_EXPAND((i) + 2); \
  SHA2_EXPAND((i) + 3); \
  SHA2_EXPAND((i) + 4); \
  SHA2_EXPAND((i) + 5); \
  SHA2_EXPAND((i) + 6); \
  SHA2_EXPAND((i) + 7)

// One block of 16 words.
template <class W>
void Sha2Portable(W* state, const uint8_t* block) {
  using T = TSha2<W>;
  W w[16];
  for (int t = 0; t < 16; ++t) w[t] = T::Load(block + sizeof(W) * static_cast<size_t>(t));
  W a = state[0], b = state[1], c = state[2], d = state[3];
  W e = state[4], f = state[5], g = state[6], h = state[7];
  SHA2_EIGHT(0);
  SHA2_EIGHT(8);
  // The first 16 rounds used the block's own words; the rest take three passes for 64 rounds and
  // four for 80.
  for (int i = 16; i < T::Rounds; i += 16) {
    SHA2_EXPAND8(i);
    SHA2_EIGHT(i);
    SHA2_EXPAND8(i + 8);
    SHA2_EIGHT(i + 8);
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

// --- The SHA instructions ----------------------------------------------------

#ifdef ZEL_SHA_X86

bool DetectShaExtensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // A zero return means the processor does not offer that leaf, which counts as no support.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  // Must be taken before the next query overwrites ecx. The byte shuffle and alignr need SSSE3,
  // the blend and the lane extract SSE4.1, so the SHA bit alone is not enough.
  const bool sse41 = (ecx & bit_SSE4_1) != 0 && (ecx & bit_SSSE3) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return sse41 && (ebx & bit_SHA) != 0;
}

// Lets single functions use these instructions while the rest is built for the baseline processor.
// Such a function may run only after detection succeeded, otherwise it raises an illegal
// instruction.
#define ZEL_SHA_TARGET __attribute__((target("sha,sse4.1")))

// The 64-byte block at P as four message groups, the bytes of each put in
// Order.
ZEL_SHA_TARGET inline void LoadBlock(const uint8_t* p, __m128i order, __m128i& m0, __m128i& m1, __m128i& m2,
                                     __m128i& m3) {
  // The message may start at any address, hence the unaligned loads.
  const auto* q = reinterpret_cast<const __m128i*>(p);
  m0 = _mm_shuffle_epi8(_mm_loadu_si128(q), order);
  m1 = _mm_shuffle_epi8(_mm_loadu_si128(q + 1), order);
  m2 = _mm_shuffle_epi8(_mm_loadu_si128(q + 2), order);
  m3 = _mm_shuffle_epi8(_mm_loadu_si128(q + 3), order);
}

// Four SHA-256 rounds on the message group Msg (words W[4g..4g+3], W[4g] in
// the lowest lane) with the round constants at K.
#define SHA256NI_ROUNDS(msg, k)                                                           \
  do {                                                                                    \
    __m128i wk = _mm_add_epi32(msg, _mm_load_si128(reinterpret_cast<const __m128i*>(k))); \
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);                                         \
    wk = _mm_shuffle_epi32(wk, 0x0E);                                                     \
    abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);                                         \
  } while (0)
// The next message group from the four before it: M0 the oldest, replaced.
#define SHA256NI_SCHEDULE(m0, m1, m2, m3)             \
  do {                                                \
    __m128i x = _mm_sha256msg1_epu32(m0, m1);         \
    x = _mm_add_epi32(x, _mm_alignr_epi8(m3, m2, 4)); \
    m0 = _mm_sha256msg2_epu32(x, m3);                 \
  } while (0)

ZEL_SHA_TARGET void Sha256Ni(uint32_t* state, const uint8_t* data, size_t blocks) {
  // Reverses the bytes inside each 32-bit lane and leaves the lanes in place, so W[0] lands in the
  // lowest lane: result byte 0 comes from source byte 3.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The instructions keep the state as (A, B, E, F) and (C, D, G, H), A and C
  // in the highest lanes.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  // Listed from the highest lane, the shuffles give C D A B and E F G H; alignr then joins A B
  // with E F, and the blend joins C D with G H.
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abefStart = abef, cdghStart = cdgh;
    __m128i m0, m1, m2, m3;
    LoadBlock(data, byteSwap, m0, m1, m2, m3);
    SHA256NI_ROUNDS(m0, kSha256K + 0);
    SHA256NI_ROUNDS(m1, kSha256K + 4);
    SHA256NI_ROUNDS(m2, kSha256K + 8);
    SHA256NI_ROUNDS(m3, kSha256K + 12);
    // Four message groups act as a ring: each is replaced by the group 16 words later just before
    // its rounds, and the argument order turns so that the oldest comes first.
    for (int g = 16; g < 64; g += 16) {
      SHA256NI_SCHEDULE(m0, m1, m2, m3);
      SHA256NI_ROUNDS(m0, kSha256K + g);
      SHA256NI_SCHEDULE(m1, m2, m3, m0);
      SHA256NI_ROUNDS(m1, kSha256K + g + 4);
      SHA256NI_SCHEDULE(m2, m3, m0, m1);
      SHA256NI_ROUNDS(m2, kSha256K + g + 8);
      SHA256NI_SCHEDULE(m3, m0, m1, m2);
      SHA256NI_ROUNDS(m3, kSha256K + g + 12);
    }
    abef = _mm_add_epi32(abef, abefStart);
    cdgh = _mm_add_epi32(cdgh, cdghStart);
  }
  // Undoes the initial regrouping: F E B A and D C H G from the highest lane, recombined so that A
  // to D and E to H return to memory in ascending order.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Four SHA-1 rounds of function F on the message group Msg (W[4g] in the
// highest lane): E comes from the A of four rounds before.
#define SHA1NI_ROUNDS(msg, f)                    \
  do {                                           \
    __m128i e4 = _mm_sha1nexte_epu32(prev, msg); \
    prev = abcd;                                 \
    abcd = _mm_sha1rnds4_epu32(abcd, e4, f);     \
  } while (0)
// The next message group from the four before it (M0 the oldest, replaced),
// then its rounds.
#define SHA1NI_NEXT(m0, m1, m2, m3, f)                                          \
  do {                                                                          \
    m0 = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(m0, m1), m2), m3); \
    SHA1NI_ROUNDS(m0, f);                                                       \
  } while (0)
// The function numbers must be literals, since sha1rnds4 encodes its selector in the instruction.
#define SHA1NI_FOUR(f0, f1, f2, f3) \
  SHA1NI_NEXT(m0, m1, m2, m3, f0);  \
  SHA1NI_NEXT(m1, m2, m3, m0, f1);  \
  SHA1NI_NEXT(m2, m3, m0, m1, f2);  \
  SHA1NI_NEXT(m3, m0, m1, m2, f3)

ZEL_SHA_TARGET void Sha1Ni(uint32_t* state, const uint8_t* data, size_t blocks) {
  // Reverses all 16 bytes, which both converts the words from big-endian and puts W[0] in the
  // highest lane, unlike the SHA-256 order.
  const __m128i wordSwap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  // E sits in the highest lane with zeros below, so adding it to a message group alters only that
  // group's first word.
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcdStart = abcd, eStart = e;
    __m128i m0, m1, m2, m3;
    LoadBlock(data, wordSwap, m0, m1, m2, m3);
    // Rounds 0 to 3 add E itself; every later group takes it from sha1nexte.
    __m128i prev = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e, m0), 0);
    SHA1NI_ROUNDS(m1, 0);
    SHA1NI_ROUNDS(m2, 0);
    SHA1NI_ROUNDS(m3, 0);
    // Groups 4 to 19, each after its message words: the function changes
    // every five groups.
    SHA1NI_FOUR(0, 1, 1, 1);
    // These are rounds 32 to 47, so the function changes in the middle, at round 40.
    SHA1NI_FOUR(1, 1, 2, 2);
    SHA1NI_FOUR(2, 2, 2, 3);
    SHA1NI_FOUR(3, 3, 3, 3);
    // Here prev is the state before the last four rounds; its A rotated left by 30 is the final E.
    // Passing eStart as the second operand makes the same instruction add the chaining value.
    e = _mm_sha1nexte_epu32(prev, eStart);
    abcd = _mm_add_epi32(abcd, abcdStart);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

#else

// Detection answers false here, so the dispatchers never reach the two empty bodies below, which
// only let them compile.
bool DetectShaExtensions() { return false; }
void Sha256Ni(uint32_t*, const uint8_t*, size_t) {}
void Sha1Ni(uint32_t*, const uint8_t*, size_t) {}

#endif

// Relaxed ordering is enough for this flag because it guards no other data, and both paths produce
// the same digest.
std::atomic<bool> gShaExtensionsOff{false};

}  // namespace

bool ShaExtensionsAvailable() {
  // The static is initialised once, even with concurrent first callers, so the processor is
  // queried a single time.
  static const bool available = DetectShaExtensions();
  return available;
}

bool ShaExtensionsActive() {
  // The switch can only take the instructions away; enabling them on a processor without them
  // still yields false.
  return !gShaExtensionsOff.load(std::memory_order_relaxed) && ShaExtensionsAvailable();
}

// Affects calls that start later; a compression already running finishes on the path it chose.
void SetShaExtensionsEnabled(bool enabled) { gShaExtensionsOff.store(!enabled, std::memory_order_relaxed); }

void Sha1Compress(uint32_t* state, const uint8_t* data, size_t blocks, bool rotate) {
  // The message instructions have the one-bit rotation built in, so the unrotated schedule can run
  // only on the portable code.
  if (rotate && ShaExtensionsActive()) {
    Sha1Ni(state, data, blocks);
    return;
  }
  for (; blocks > 0; --blocks, data += 64)
    if (rotate)
      Sha1Portable<true>(state, data);
    else
      Sha1Portable<false>(state, data);
}

void Sha256Compress(uint32_t* state, const uint8_t* data, size_t blocks) {
  if (ShaExtensionsActive()) {
    Sha256Ni(state, data, blocks);
    return;
  }
  // The word type, and with it the rounds and constants, is deduced from the type of state. Zero
  // blocks leave the state unchanged.
  for (; blocks > 0; --blocks, data += 64) Sha2Portable(state, data);
}

void Sha512Compress(uint64_t* state, const uint8_t* data, size_t blocks) {
  // Blocks are 128 bytes here, sixteen 64-bit words, so the count is not interchangeable with that
  // of the 64-byte digests.
  for (; blocks > 0; --blocks, data += 128) Sha2Portable(state, data);
}

}  // namespace zel::crypto

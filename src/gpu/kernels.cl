// Autolykos v2 on the device: the element table, the search for hits below a target and
// the exact hits of consecutive nonces. Every function here must give the same bits as the
// processor reference; the checks compare them byte for byte.
//
// Shaped for GPUs: the BLAKE2b state and message words are plain scalars (no private array
// is indexed at run time, so nothing spills to slow private memory), the rounds are fully
// unrolled, and the 33 table reads of a nonce are independent of each other, so a compute
// unit keeps many of them in flight. The reads are the only memory traffic of the search.

#define CHUNK_LOG2 24
#define CHUNK_MASK 0xFFFFFFu

// PoCL runs a work group as a loop over its work items and vectorises that loop only when
// the kernel body has no loop left and every call is inlined; one loop inside keeps it
// scalar. PoCL also defines `inline` away, so the attribute says it.
#define INLINE __attribute__((always_inline)) static

typedef struct {
  ulong h0, h1, h2, h3, h4, h5, h6, h7;
} b2state;

typedef struct {
  ulong m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15;
} b2block;

#define IV0 0x6a09e667f3bcc908UL
#define IV1 0xbb67ae8584caa73bUL
#define IV2 0x3c6ef372fe94f82bUL
#define IV3 0xa54ff53a5f1d36f1UL
#define IV4 0x510e527fade682d1UL
#define IV5 0x9b05688c2b3e6c1fUL
#define IV6 0x1f83d9abfb41bd6bUL
#define IV7 0x5be0cd19137e2179UL

INLINE ulong swap64(ulong x) {
  x = ((x & 0x00FF00FF00FF00FFUL) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFUL);
  x = ((x & 0x0000FFFF0000FFFFUL) << 16) | ((x >> 16) & 0x0000FFFF0000FFFFUL);
  return rotate(x, 32UL);
}

INLINE uint swap32(uint x) {
  x = ((x & 0x00FF00FFu) << 8) | ((x >> 8) & 0x00FF00FFu);
  return rotate(x, 16u);
}

// Digest of 32 bytes, no key, fan-out and depth 1.
INLINE b2state b2init(void) {
  b2state s = {IV0 ^ 0x01010020UL, IV1, IV2, IV3, IV4, IV5, IV6, IV7};
  return s;
}

// OpenCL rotates left; BLAKE2b's right rotations by 32, 24, 16 and 63 are these.
#define G(a, b, c, d, x, y)          \
  a = a + b + x;                     \
  d = rotate(d ^ a, 32UL);           \
  c = c + d;                         \
  b = rotate(b ^ c, 40UL);           \
  a = a + b + y;                     \
  d = rotate(d ^ a, 48UL);           \
  c = c + d;                         \
  b = rotate(b ^ c, 1UL);

#define ROUND(s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15) \
  G(v0, v4, v8, v12, s0, s1)                                                         \
  G(v1, v5, v9, v13, s2, s3)                                                         \
  G(v2, v6, v10, v14, s4, s5)                                                        \
  G(v3, v7, v11, v15, s6, s7)                                                        \
  G(v0, v5, v10, v15, s8, s9)                                                        \
  G(v1, v6, v11, v12, s10, s11)                                                      \
  G(v2, v7, v8, v13, s12, s13)                                                       \
  G(v3, v4, v9, v14, s14, s15)

// Twelve rounds; round r takes message schedule row r mod 10.
#define ROUNDS                                                                                            \
  ROUND(m.m0, m.m1, m.m2, m.m3, m.m4, m.m5, m.m6, m.m7, m.m8, m.m9, m.m10, m.m11, m.m12, m.m13, m.m14, m.m15) \
  ROUND(m.m14, m.m10, m.m4, m.m8, m.m9, m.m15, m.m13, m.m6, m.m1, m.m12, m.m0, m.m2, m.m11, m.m7, m.m5, m.m3) \
  ROUND(m.m11, m.m8, m.m12, m.m0, m.m5, m.m2, m.m15, m.m13, m.m10, m.m14, m.m3, m.m6, m.m7, m.m1, m.m9, m.m4) \
  ROUND(m.m7, m.m9, m.m3, m.m1, m.m13, m.m12, m.m11, m.m14, m.m2, m.m6, m.m5, m.m10, m.m4, m.m0, m.m15, m.m8) \
  ROUND(m.m9, m.m0, m.m5, m.m7, m.m2, m.m4, m.m10, m.m15, m.m14, m.m1, m.m11, m.m12, m.m6, m.m8, m.m3, m.m13) \
  ROUND(m.m2, m.m12, m.m6, m.m10, m.m0, m.m11, m.m8, m.m3, m.m4, m.m13, m.m7, m.m5, m.m15, m.m14, m.m1, m.m9) \
  ROUND(m.m12, m.m5, m.m1, m.m15, m.m14, m.m13, m.m4, m.m10, m.m0, m.m7, m.m6, m.m3, m.m9, m.m2, m.m8, m.m11) \
  ROUND(m.m13, m.m11, m.m7, m.m14, m.m12, m.m1, m.m3, m.m9, m.m5, m.m0, m.m15, m.m4, m.m8, m.m6, m.m2, m.m10) \
  ROUND(m.m6, m.m15, m.m14, m.m9, m.m11, m.m3, m.m0, m.m8, m.m12, m.m2, m.m13, m.m7, m.m1, m.m4, m.m10, m.m5) \
  ROUND(m.m10, m.m2, m.m8, m.m4, m.m7, m.m6, m.m1, m.m5, m.m15, m.m11, m.m9, m.m14, m.m3, m.m12, m.m13, m.m0) \
  ROUND(m.m0, m.m1, m.m2, m.m3, m.m4, m.m5, m.m6, m.m7, m.m8, m.m9, m.m10, m.m11, m.m12, m.m13, m.m14, m.m15) \
  ROUND(m.m14, m.m10, m.m4, m.m8, m.m9, m.m15, m.m13, m.m6, m.m1, m.m12, m.m0, m.m2, m.m11, m.m7, m.m5, m.m3)

// One compression; counter is the byte count so far (its high word is always 0 here).
INLINE b2state compress(b2state s, b2block m, ulong counter, bool last) {
  ulong v0 = s.h0, v1 = s.h1, v2 = s.h2, v3 = s.h3, v4 = s.h4, v5 = s.h5, v6 = s.h6, v7 = s.h7;
  ulong v8 = IV0, v9 = IV1, v10 = IV2, v11 = IV3;
  ulong v12 = IV4 ^ counter, v13 = IV5, v14 = last ? ~IV6 : IV6, v15 = IV7;
  ROUNDS
  s.h0 ^= v0 ^ v8;
  s.h1 ^= v1 ^ v9;
  s.h2 ^= v2 ^ v10;
  s.h3 ^= v3 ^ v11;
  s.h4 ^= v4 ^ v12;
  s.h5 ^= v5 ^ v13;
  s.h6 ^= v6 ^ v14;
  s.h7 ^= v7 ^ v15;
  return s;
}

// The byte swap of a number below 1024: the constant message holds only such numbers.
INLINE ulong swapSmall(ulong x) { return (x << 56) | ((x & 0x300UL) << 40); }

// Block k (1..63) of the element message: the numbers 16k-1 .. 16k+14 as BE64 words.
INLINE b2state middle(b2state s, uint k) {
  ulong first = 16 * (ulong)k - 1;
  b2block m = {swapSmall(first), swapSmall(first + 1), swapSmall(first + 2), swapSmall(first + 3),
               swapSmall(first + 4), swapSmall(first + 5), swapSmall(first + 6), swapSmall(first + 7),
               swapSmall(first + 8), swapSmall(first + 9), swapSmall(first + 10), swapSmall(first + 11),
               swapSmall(first + 12), swapSmall(first + 13), swapSmall(first + 14), swapSmall(first + 15)};
  return compress(s, m, 128 * ((ulong)k + 1), false);
}

// PoCL turns a work group into a loop over its work items and vectorises that loop only
// when nothing inside it loops; a loop in the kernel keeps it scalar. A barrier changes
// that: PoCL then runs a separate work-item loop for each stretch between barriers. So on
// PoCL, VECTOR_SPLIT ends each element block (the work-item loop then sits inside the block
// loop, where it vectorises) and separates the stages of a hit (a stretch that only reads
// the table then has the reads of many work items in flight at once, where one work item
// alone would wait for each miss in turn: 2.2 times the search rate). Every work item
// reaches each barrier: no kernel exits early. GPUs need none of it: their threads are the
// vector lanes already and their warps hide each other's misses; a barrier would only make
// warps wait for each other.
#ifdef POCL_DEVICE_ADDRESS_BITS
#define VECTOR_SPLIT barrier(CLK_LOCAL_MEM_FENCE)
#else
#define VECTOR_SPLIT
#endif

// BLAKE2b-256 of BE32(j) || BE32(height) || the numbers 0..1023 as BE64, without a buffer:
// 65 blocks whose message words are computed. Returns the last 31 digest bytes as a
// number, least significant word first.
INLINE ulong4 element(uint j, uint height) {
  b2block first = {swap64(((ulong)j << 32) | height),
                   swapSmall(0), swapSmall(1), swapSmall(2), swapSmall(3), swapSmall(4),
                   swapSmall(5), swapSmall(6), swapSmall(7), swapSmall(8), swapSmall(9),
                   swapSmall(10), swapSmall(11), swapSmall(12), swapSmall(13), swapSmall(14)};
  b2state s = compress(b2init(), first, 128, false);
  // Kept as a loop: 63 unrolled blocks would not fit a GPU's instruction cache.
  for (uint k = 1; k < 64; k++) {
    s = middle(s, k);
    VECTOR_SPLIT;
  }
  b2block tail = {swapSmall(1023), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  s = compress(s, tail, 8200, true);
  return (ulong4)(swap64(s.h3), swap64(s.h2), swap64(s.h1), swap64(s.h0) & 0x00FFFFFFFFFFFFFFUL);
}

#define TABLE_PARAMS                                                                                       \
  __global const ulong4 *t0, __global const ulong4 *t1, __global const ulong4 *t2, __global const ulong4 *t3, \
      __global const ulong4 *t4, __global const ulong4 *t5, __global const ulong4 *t6, __global const ulong4 *t7
#define TABLES t0, t1, t2, t3, t4, t5, t6, t7

// Element idx lives in chunk idx >> 24; indexes of chunk 7 and above read t7. A chain of
// selects rather than branches: compilers turn branches on one value into a switch, which
// keeps PoCL from vectorising the kernel.
INLINE ulong4 lookup(TABLE_PARAMS, uint idx) {
  uint c = idx >> CHUNK_LOG2;
  __global const ulong4* t = t0;
  t = c >= 1 ? t1 : t;
  t = c >= 2 ? t2 : t;
  t = c >= 3 ? t3 : t;
  t = c >= 4 ? t4 : t;
  t = c >= 5 ? t5 : t;
  t = c >= 6 ? t6 : t;
  t = c >= 7 ? t7 : t;
  return t[idx & CHUNK_MASK];
}

// x mod n for 32-bit x through a reciprocal computed once per nonce: the estimated
// quotient is the true one or one less, so one correction makes it exact. A division per
// window would cost tens of instructions on a GPU.
INLINE uint reduce(uint x, uint n, uint recip) {
  uint r = x - mul_hi(x, recip) * n;
  return r >= n ? r - n : r;
}

// Window t of the digest, continued by its first 3 bytes, read big-endian, as a table index.
#define WINDOW(lo, hi, shift) reduce(swap32((uint)((shift) == 0 ? (lo) : ((lo) >> (shift)) | ((hi) << (64 - (shift))))), n, recip)

// Sums into four words; each word's carries are counted and added at the end.
#define ADD(idx)                     \
  {                                  \
    ulong4 v = lookup(TABLES, idx);  \
    a0 += v.s0;                      \
    c0 += a0 < v.s0;                 \
    a1 += v.s1;                      \
    c1 += a1 < v.s1;                 \
    a2 += v.s2;                      \
    c2 += a2 < v.s2;                 \
    a3 += v.s3;                      \
  }

#define ADD8(lo, hi) \
  ADD(WINDOW(lo, hi, 0))  \
  ADD(WINDOW(lo, hi, 8))  \
  ADD(WINDOW(lo, hi, 16)) \
  ADD(WINDOW(lo, hi, 24)) \
  ADD(WINDOW(lo, hi, 32)) \
  ADD(WINDOW(lo, hi, 40)) \
  ADD(WINDOW(lo, hi, 48)) \
  ADD(WINDOW(lo, hi, 56))

// The hit of one nonce, in the hit layout: s0 is digest bytes 0..7 read big-endian.
INLINE ulong4 autolykos_hit(TABLE_PARAMS, uint n, ulong4 msgw, ulong nonce) {
  ulong nw = swap64(nonce);
  b2block m1 = {msgw.s0, msgw.s1, msgw.s2, msgw.s3, nw, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  b2state h = compress(b2init(), m1, 40, true);
  uint i = (uint)(swap64(h.h3) % n);
  VECTOR_SPLIT;
  ulong4 f = lookup(TABLES, i);

  // The 71-byte seed: the element's 31 value bytes, msg, BE64(nonce); shifted by one byte
  // to drop the element's leading zero.
  ulong x0 = swap64(f.s3), x1 = swap64(f.s2), x2 = swap64(f.s1), x3 = swap64(f.s0);
  b2block m2 = {(x0 >> 8) | (x1 << 56),
                (x1 >> 8) | (x2 << 56),
                (x2 >> 8) | (x3 << 56),
                (x3 >> 8) | (msgw.s0 << 56),
                (msgw.s0 >> 8) | (msgw.s1 << 56),
                (msgw.s1 >> 8) | (msgw.s2 << 56),
                (msgw.s2 >> 8) | (msgw.s3 << 56),
                (msgw.s3 >> 8) | (nw << 56),
                nw >> 8,
                0, 0, 0, 0, 0, 0, 0};
  b2state e = compress(b2init(), m2, 71, true);
  VECTOR_SPLIT;

  uint recip = 0xFFFFFFFFu / n;
  ulong a0 = 0, a1 = 0, a2 = 0, a3 = 0, c0 = 0, c1 = 0, c2 = 0;
  ADD8(e.h0, e.h1)
  ADD8(e.h1, e.h2)
  ADD8(e.h2, e.h3)
  ADD8(e.h3, e.h0)
  // The sum is below 2^253: the top word takes the carries without overflowing.
  a1 += c0;
  c1 += a1 < c0;
  a2 += c1;
  c2 += a2 < c1;
  a3 += c2;

  b2block m3 = {swap64(a3), swap64(a2), swap64(a1), swap64(a0), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  b2state r = compress(b2init(), m3, 32, true);
  return (ulong4)(swap64(r.h0), swap64(r.h1), swap64(r.h2), swap64(r.h3));
}

// x < y for values in the hit layout (most significant word first).
INLINE bool below(ulong4 x, ulong4 y) {
  if (x.s0 != y.s0) return x.s0 < y.s0;
  if (x.s1 != y.s1) return x.s1 < y.s1;
  if (x.s2 != y.s2) return x.s2 < y.s2;
  return x.s3 < y.s3;
}

__kernel void gen_table(__global ulong4* out, uint out_offset, uint start, uint count, uint height) {
  uint g = get_global_id(0);
  // Computed unconditionally and stored under the condition, which PoCL vectorises.
  ulong4 e = element(start + g, height);
  if (g < count) out[out_offset + g] = e;
}

__kernel void search(TABLE_PARAMS, uint n, ulong4 msgw, ulong nonce_base, ulong4 target,
                     __global uint* out_count, __global ulong* out_nonces, uint max_out) {
  ulong nonce = nonce_base + get_global_id(0);
  bool met = below(autolykos_hit(TABLES, n, msgw, nonce), target);
  if (met) {
    uint slot = atomic_inc(out_count);
    if (slot < max_out) out_nonces[slot] = nonce;
  }
}

__kernel void hits(TABLE_PARAMS, uint n, ulong4 msgw, ulong nonce_base, __global ulong4* out) {
  size_t g = get_global_id(0);
  out[g] = autolykos_hit(TABLES, n, msgw, nonce_base + g);
}

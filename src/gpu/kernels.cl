// Autolykos v2 on the device: the element table, the search for hits below a target and
// the exact hits of consecutive nonces. Every function here must give the same bits as the
// processor reference; the checks compare them byte for byte.
//
// Shaped for GPUs: the BLAKE2b state and message words are plain scalars (no private array
// is indexed at run time, so nothing spills to slow private memory) and the rounds are fully
// unrolled. A nonce's 32 summed table reads are taken in eight steps of four: each step's
// reads are in flight together, and a work item never holds more than four elements, so a
// search fits in 64 vector registers and several waves share a SIMD, hiding each other's
// misses. The reads are the only memory traffic of the search.

#define CHUNK_LOG2 24
#define CHUNK_MASK 0xFFFFFFu

// PoCL defines `inline` away, so the attribute says it: PoCL vectorises a kernel only when
// every call in it is inlined.
#define INLINE __attribute__((always_inline)) static

// The processor device of PoCL (the test device) runs a work group as a loop over its work
// items. It vectorises that loop across work items only when the loop body has no loop left
// and no value of a vector type; and a barrier splits it into one such loop per stretch
// between barriers. So on PoCL:
// - VECTOR_SPLIT is a barrier. It separates the stages of a hit, so that each stage's loop
//   vectorises or, for the table reads, keeps the reads of many work items in flight at once
//   (one work item alone would wait for each miss in turn).
// - The table is built eight elements per work item in 512-bit vectors (LANES): PoCL's own
//   vectorisation uses 256-bit vectors, half the rate of this processor.
// Every work item reaches each barrier: no kernel that has one exits early. GPUs need none
// of it: their threads are the vector lanes already, and a barrier would only make waves
// wait for each other. There VECTOR_SPLIT is empty and LANES is 1.
#ifdef POCL_DEVICE_ADDRESS_BITS
#define VECTOR_SPLIT barrier(CLK_LOCAL_MEM_FENCE)
#define LANES 8
typedef ulong8 lanes;
#define LANE_INDEX ((ulong8)(0, 1, 2, 3, 4, 5, 6, 7))
#define FOR_EACH_LANE(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7)
#define LANE(v, i) ((v).s##i)
#else
#define VECTOR_SPLIT
#define LANES 1
typedef ulong lanes;
#define LANE_INDEX 0UL
#define FOR_EACH_LANE(X) X(0)
#define LANE(v, i) (v)
#endif

#define IV0 0x6a09e667f3bcc908UL
#define IV1 0xbb67ae8584caa73bUL
#define IV2 0x3c6ef372fe94f82bUL
#define IV3 0xa54ff53a5f1d36f1UL
#define IV4 0x510e527fade682d1UL
#define IV5 0x9b05688c2b3e6c1fUL
#define IV6 0x1f83d9abfb41bd6bUL
#define IV7 0x5be0cd19137e2179UL

// Byte swaps, written with shifts and masks so that they apply to scalars and vectors alike.
#define SWAP64(x)                                                                      \
  ((((x) & 0xFFUL) << 56) | (((x) & 0xFF00UL) << 40) | (((x) & 0xFF0000UL) << 24) |    \
   (((x) & 0xFF000000UL) << 8) | (((x) >> 8) & 0xFF000000UL) | (((x) >> 24) & 0xFF0000UL) | \
   (((x) >> 40) & 0xFF00UL) | ((x) >> 56))

INLINE ulong swap64(ulong x) { return SWAP64(x); }

INLINE uint swap32(uint x) {
  x = ((x & 0x00FF00FFu) << 8) | ((x >> 8) & 0x00FF00FFu);
  return rotate(x, 16u);
}

// BLAKE2b's right rotations; compilers turn the pattern into one rotate where there is one.
#define ROTR(x, n) (((x) >> (n)) | ((x) << (64 - (n))))

#define G(a, b, c, d, x, y) \
  a = a + b + x;            \
  d = ROTR(d ^ a, 32);      \
  c = c + d;                \
  b = ROTR(b ^ c, 24);      \
  a = a + b + y;            \
  d = ROTR(d ^ a, 16);      \
  c = c + d;                \
  b = ROTR(b ^ c, 63);

#define ROUND(s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15) \
  G(v0, v4, v8, v12, s0, s1)                                                         \
  G(v1, v5, v9, v13, s2, s3)                                                         \
  G(v2, v6, v10, v14, s4, s5)                                                        \
  G(v3, v7, v11, v15, s6, s7)                                                        \
  G(v0, v5, v10, v15, s8, s9)                                                        \
  G(v1, v6, v11, v12, s10, s11)                                                      \
  G(v2, v7, v8, v13, s12, s13)                                                       \
  G(v3, v4, v9, v14, s14, s15)

// One compression of state s by block m over values of type T; counter is the byte count
// so far (its high word is always 0 here). Twelve rounds; round r takes message schedule
// row r mod 10. The state is initialised to the vector with word 0 XORed with 0x01010020:
// a digest of 32 bytes, no key, fan-out and depth 1.
#define COMPRESS(T)                                                                                              \
  T v0 = s.h0, v1 = s.h1, v2 = s.h2, v3 = s.h3, v4 = s.h4, v5 = s.h5, v6 = s.h6, v7 = s.h7;                    \
  T v8 = IV0, v9 = IV1, v10 = IV2, v11 = IV3;                                                                  \
  T v12 = IV4 ^ counter, v13 = IV5, v14 = last ? ~IV6 : IV6, v15 = IV7;                                        \
  ROUND(m.m0, m.m1, m.m2, m.m3, m.m4, m.m5, m.m6, m.m7, m.m8, m.m9, m.m10, m.m11, m.m12, m.m13, m.m14, m.m15)  \
  ROUND(m.m14, m.m10, m.m4, m.m8, m.m9, m.m15, m.m13, m.m6, m.m1, m.m12, m.m0, m.m2, m.m11, m.m7, m.m5, m.m3)  \
  ROUND(m.m11, m.m8, m.m12, m.m0, m.m5, m.m2, m.m15, m.m13, m.m10, m.m14, m.m3, m.m6, m.m7, m.m1, m.m9, m.m4)  \
  ROUND(m.m7, m.m9, m.m3, m.m1, m.m13, m.m12, m.m11, m.m14, m.m2, m.m6, m.m5, m.m10, m.m4, m.m0, m.m15, m.m8)  \
  ROUND(m.m9, m.m0, m.m5, m.m7, m.m2, m.m4, m.m10, m.m15, m.m14, m.m1, m.m11, m.m12, m.m6, m.m8, m.m3, m.m13)  \
  ROUND(m.m2, m.m12, m.m6, m.m10, m.m0, m.m11, m.m8, m.m3, m.m4, m.m13, m.m7, m.m5, m.m15, m.m14, m.m1, m.m9)  \
  ROUND(m.m12, m.m5, m.m1, m.m15, m.m14, m.m13, m.m4, m.m10, m.m0, m.m7, m.m6, m.m3, m.m9, m.m2, m.m8, m.m11)  \
  ROUND(m.m13, m.m11, m.m7, m.m14, m.m12, m.m1, m.m3, m.m9, m.m5, m.m0, m.m15, m.m4, m.m8, m.m6, m.m2, m.m10)  \
  ROUND(m.m6, m.m15, m.m14, m.m9, m.m11, m.m3, m.m0, m.m8, m.m12, m.m2, m.m13, m.m7, m.m1, m.m4, m.m10, m.m5)  \
  ROUND(m.m10, m.m2, m.m8, m.m4, m.m7, m.m6, m.m1, m.m5, m.m15, m.m11, m.m9, m.m14, m.m3, m.m12, m.m13, m.m0)  \
  ROUND(m.m0, m.m1, m.m2, m.m3, m.m4, m.m5, m.m6, m.m7, m.m8, m.m9, m.m10, m.m11, m.m12, m.m13, m.m14, m.m15)  \
  ROUND(m.m14, m.m10, m.m4, m.m8, m.m9, m.m15, m.m13, m.m6, m.m1, m.m12, m.m0, m.m2, m.m11, m.m7, m.m5, m.m3)  \
  s.h0 ^= v0 ^ v8;                                                                                             \
  s.h1 ^= v1 ^ v9;                                                                                             \
  s.h2 ^= v2 ^ v10;                                                                                            \
  s.h3 ^= v3 ^ v11;                                                                                            \
  s.h4 ^= v4 ^ v12;                                                                                            \
  s.h5 ^= v5 ^ v13;                                                                                            \
  s.h6 ^= v6 ^ v14;                                                                                            \
  s.h7 ^= v7 ^ v15;                                                                                            \
  return s;

#define STATE(T) \
  { T h0, h1, h2, h3, h4, h5, h6, h7; }
#define BLOCK(T) \
  { T m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15; }

typedef struct STATE(ulong) b2state;
typedef struct BLOCK(ulong) b2block;
typedef struct STATE(lanes) b2lanes;
typedef struct BLOCK(lanes) b2lanesBlock;

#define B2INIT {IV0 ^ 0x01010020UL, IV1, IV2, IV3, IV4, IV5, IV6, IV7}

INLINE b2state compress(b2state s, b2block m, ulong counter, bool last) { COMPRESS(ulong) }

// The same over LANES values at once (the table build).
INLINE b2lanes compressLanes(b2lanes s, b2lanesBlock m, ulong counter, bool last) { COMPRESS(lanes) }

// The element message is the numbers 0..1023, each as 8 bytes big-endian. BLAKE2b reads a
// word little-endian, so number v < 1024 enters as (v & 0xFF) << 56 | (v >> 8) << 48: only
// the high half is non-zero. Block k (1..63) holds the numbers 16k-1 .. 16k+14: with
// base(k) the high half for 16k, number 16k+i (i < 15) is base(k) + (i << 24), and 16k-1 is
// base(k-1) + (15 << 24). Written this way the words of a block are one value of the loop
// counter plus constants: a GPU keeps them in scalar registers shared by the whole wave
// instead of in 16 vector registers per work item.
INLINE uint numberBase(uint k) { return (k << 28) | ((k >> 4) << 16); }
#define NUMBER(base, i) ((ulong)((base) + ((uint)(i) << 24)) << 32)

// Block k (1..63) of the element message.
INLINE b2lanes middle(b2lanes s, uint k) {
  uint b = numberBase(k), p = numberBase(k - 1);
  b2lanesBlock m = {NUMBER(p, 15), NUMBER(b, 0),  NUMBER(b, 1),  NUMBER(b, 2),  NUMBER(b, 3),  NUMBER(b, 4),
                    NUMBER(b, 5),  NUMBER(b, 6),  NUMBER(b, 7),  NUMBER(b, 8),  NUMBER(b, 9),  NUMBER(b, 10),
                    NUMBER(b, 11), NUMBER(b, 12), NUMBER(b, 13), NUMBER(b, 14)};
  return compressLanes(s, m, 128 * ((ulong)k + 1), false);
}

// Table elements in the element layout, least significant word first.
typedef struct {
  lanes w0, w1, w2, w3;
} elements;

// BLAKE2b-256 of BE32(j) || BE32(height) || the numbers 0..1023 as BE64 for each lane's j,
// without a buffer: 65 blocks whose message words are computed. Returns the last 31 digest
// bytes as a number.
INLINE elements element(lanes j, uint height) {
  b2lanes s = B2INIT;
  b2lanesBlock first = {SWAP64((j << 32) | height),
                        NUMBER(0, 0),  NUMBER(0, 1),  NUMBER(0, 2),  NUMBER(0, 3),  NUMBER(0, 4),
                        NUMBER(0, 5),  NUMBER(0, 6),  NUMBER(0, 7),  NUMBER(0, 8),  NUMBER(0, 9),
                        NUMBER(0, 10), NUMBER(0, 11), NUMBER(0, 12), NUMBER(0, 13), NUMBER(0, 14)};
  s = compressLanes(s, first, 128, false);
  // Kept as a loop: 63 unrolled blocks would not fit a GPU's instruction cache.
  for (uint k = 1; k < 64; k++) s = middle(s, k);
  b2lanesBlock tail = {NUMBER(numberBase(63), 15), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  s = compressLanes(s, tail, 8200, true);
  elements e = {SWAP64(s.h3), SWAP64(s.h2), SWAP64(s.h1), SWAP64(s.h0) & 0x00FFFFFFFFFFFFFFUL};
  return e;
}

#define TABLE_PARAMS                                                                                       \
  __global const ulong4 *t0, __global const ulong4 *t1, __global const ulong4 *t2, __global const ulong4 *t3, \
      __global const ulong4 *t4, __global const ulong4 *t5, __global const ulong4 *t6, __global const ulong4 *t7

// Element idx lives in chunk idx >> 24, and indexes of chunk 7 and above read t7. The eight
// chunk pointers sit in local memory: one load finds an element's chunk, where a chain of
// selects over eight pointers would cost some twenty instructions per read.
typedef __global const ulong4* chunk_ptr;

#define SHARE_CHUNKS(chunks)     \
  __local chunk_ptr chunks[8];   \
  if (get_local_id(0) == 0) {    \
    chunks[0] = t0;              \
    chunks[1] = t1;              \
    chunks[2] = t2;              \
    chunks[3] = t3;              \
    chunks[4] = t4;              \
    chunks[5] = t5;              \
    chunks[6] = t6;              \
    chunks[7] = t7;              \
  }                              \
  barrier(CLK_LOCAL_MEM_FENCE)

INLINE chunk_ptr lookup(__local const chunk_ptr* chunks, uint idx) {
  return chunks[min(idx >> CHUNK_LOG2, 7u)] + (idx & CHUNK_MASK);
}

// x mod n for 32-bit x through a reciprocal computed once per nonce: the estimated
// quotient is the true one or one less, so one correction makes it exact. A division per
// window would cost tens of instructions on a GPU.
INLINE uint reduce(uint x, uint n, uint recip) {
  uint r = x - (uint)(((ulong)x * recip) >> 32) * n;
  return r >= n ? r - n : r;
}

// Adds the element at p into the sum; the carries out of each word are counted and added
// at the end. A vector of four words: on PoCL it is one 256-bit load and add.
#define ADD(p)                      \
  {                                 \
    ulong4 v = *(p);                \
    sum += v;                       \
    carries -= as_ulong4(sum < v);  \
  }

// The hit of one nonce, in the hit layout: s0 is digest bytes 0..7 read big-endian.
INLINE ulong4 autolykos_hit(__local const chunk_ptr* chunks, uint n, ulong4 msgw, ulong nonce) {
  ulong nw = swap64(nonce);
  b2state init = B2INIT;
  b2block m1 = {msgw.s0, msgw.s1, msgw.s2, msgw.s3, nw, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  b2state h = compress(init, m1, 40, true);
  uint i = (uint)(swap64(h.h3) % n);
  VECTOR_SPLIT;
  // Read one word at a time: a ulong4 value would keep PoCL from vectorising this stage.
  __global const ulong* f = (__global const ulong*)lookup(chunks, i);
  ulong f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3];
  VECTOR_SPLIT;

  // The 71-byte seed: the element's 31 value bytes, msg, BE64(nonce); shifted by one byte
  // to drop the element's leading zero.
  ulong x0 = swap64(f3), x1 = swap64(f2), x2 = swap64(f1), x3 = swap64(f0);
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
  b2state e = compress(init, m2, 71, true);
  VECTOR_SPLIT;

  // The 32 index windows: window t is bytes t..t+3 of the digest continued by its first
  // three bytes, read big-endian. With d0..d7 the digest's bytes as big-endian 32-bit words
  // (and d8 = d0), windows 4g..4g+3 come from d_g and d_(g+1) alone. Each step of the loop
  // takes four windows and reads their elements together; the loop is kept (not unrolled)
  // so that no compiler gathers more reads, and registers, into one stretch.
  uint recip = 0xFFFFFFFFu / n;
  uint d0 = swap32((uint)e.h0), d1 = swap32((uint)(e.h0 >> 32));
  uint d2 = swap32((uint)e.h1), d3 = swap32((uint)(e.h1 >> 32));
  uint d4 = swap32((uint)e.h2), d5 = swap32((uint)(e.h2 >> 32));
  uint d6 = swap32((uint)e.h3), d7 = swap32((uint)(e.h3 >> 32));
  ulong4 sum = 0, carries = 0;
#pragma unroll 1
  for (uint g = 0; g < 8; g++) {
    chunk_ptr p0 = lookup(chunks, reduce(d0, n, recip));
    chunk_ptr p1 = lookup(chunks, reduce((d0 << 8) | (d1 >> 24), n, recip));
    chunk_ptr p2 = lookup(chunks, reduce((d0 << 16) | (d1 >> 16), n, recip));
    chunk_ptr p3 = lookup(chunks, reduce((d0 << 24) | (d1 >> 8), n, recip));
    ADD(p0)
    ADD(p1)
    ADD(p2)
    ADD(p3)
    uint next = d0;
    d0 = d1;
    d1 = d2;
    d2 = d3;
    d3 = d4;
    d4 = d5;
    d5 = d6;
    d6 = d7;
    d7 = next;
    VECTOR_SPLIT;
  }
  // The sum is below 2^253: the top word takes the carries without overflowing.
  ulong a0 = sum.s0, a1 = sum.s1, a2 = sum.s2, a3 = sum.s3, c0 = carries.s0, c1 = carries.s1, c2 = carries.s2;
  a1 += c0;
  c1 += a1 < c0;
  a2 += c1;
  c2 += a2 < c1;
  a3 += c2;
  VECTOR_SPLIT;

  b2block m3 = {swap64(a3), swap64(a2), swap64(a1), swap64(a0), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  b2state r = compress(init, m3, 32, true);
  return (ulong4)(swap64(r.h0), swap64(r.h1), swap64(r.h2), swap64(r.h3));
}

// x < y for values in the hit layout (most significant word first); without branches, so
// that PoCL keeps the comparison in its vector loop.
INLINE bool below(ulong4 x, ulong4 y) {
  return x.s0 < y.s0 ||
         (x.s0 == y.s0 && (x.s1 < y.s1 || (x.s1 == y.s1 && (x.s2 < y.s2 || (x.s2 == y.s2 && x.s3 < y.s3)))));
}

// Work item g writes element start + g; on PoCL the first work item of each eight writes
// the eight elements of them all.
__kernel void gen_table(__global ulong4* out, uint out_offset, uint start, uint count, uint height) {
  uint g = get_global_id(0);
  if (g % LANES != 0) return;
  elements e = element((lanes)(start + g) + LANE_INDEX, height);
  __global ulong* o = (__global ulong*)(out + out_offset + g);
#define STORE_ELEMENT(l)                 \
  if (g + l < count) {                   \
    o[4 * l + 0] = LANE(e.w0, l);        \
    o[4 * l + 1] = LANE(e.w1, l);        \
    o[4 * l + 2] = LANE(e.w2, l);        \
    o[4 * l + 3] = LANE(e.w3, l);        \
  }
  FOR_EACH_LANE(STORE_ELEMENT)
}

__kernel void search(TABLE_PARAMS, uint n, ulong4 msgw, ulong nonce_base, ulong4 target,
                     __global uint* out_count, __global ulong* out_nonces, uint max_out) {
  SHARE_CHUNKS(chunks);
  ulong nonce = nonce_base + get_global_id(0);
  bool met = below(autolykos_hit(chunks, n, msgw, nonce), target);
  // The rare report apart from the hashing, which then stays in PoCL's vector loops.
  VECTOR_SPLIT;
  if (met) {
    uint slot = atomic_inc(out_count);
    if (slot < max_out) out_nonces[slot] = nonce;
  }
}

__kernel void hits(TABLE_PARAMS, uint n, ulong4 msgw, ulong nonce_base, __global ulong4* out) {
  SHARE_CHUNKS(chunks);
  size_t g = get_global_id(0);
  ulong4 h = autolykos_hit(chunks, n, msgw, nonce_base + g);
  __global ulong* o = (__global ulong*)(out + g);
  o[0] = h.s0;
  o[1] = h.s1;
  o[2] = h.s2;
  o[3] = h.s3;
}

// Autolykos v2 on the device: the element table, the search for hits below a target and
// the exact hits of consecutive nonces. Every function here must give the same bits as the
// processor reference; the checks compare them byte for byte.
//
// Shaped for GPUs: the BLAKE2b state and message words are plain scalars (no private array
// is indexed at run time, so nothing spills to slow private memory) and the rounds are fully
// unrolled. A nonce's 32 summed table reads are taken in eight steps of four: each step's
// reads are in flight together, and a work item never holds more than four elements, so a
// search fits in 64 vector registers (four waves per SIMD on a 256-register GCN part) and the
// waves of a SIMD hide each other's misses. The reads are the only memory traffic of the
// search.

#define CHUNK_LOG2 24
#define CHUNK_MASK 0xFFFFFFu

// PoCL defines `inline` away; the attribute keeps every helper inlined there too.
#define INLINE __attribute__((always_inline)) static

// The processor device of PoCL (the test device) runs the work items of a group one after
// the other, and vectorises them only in simple cases and in 256-bit vectors. So there the
// kernels vectorise themselves: a work item takes LANES = 8 table elements or nonces, one
// per 64-bit lane of 512-bit vectors (twice the rate of PoCL's own vectors on this
// processor), and the first work item of each eight does the work of all eight. Its read
// steps are unrolled, so that the reads of its eight nonces are all in flight at once, and
// a rotation is one instruction on a 64-bit word. A GPU takes one element or nonce per work
// item (its threads are the vector lanes already), keeps the read steps a loop, and rotates
// a 64-bit word as two funnel shifts of its 32-bit halves, which compilers find when the
// rotation is written on the halves (the 64-bit form costs three instructions).
#ifdef POCL_DEVICE_ADDRESS_BITS
#define LANES 8
typedef ulong8 lanes;
typedef uint8 lanes32;
typedef long8 lanesMask;
#define LANE_INDEX ((ulong8)(0, 1, 2, 3, 4, 5, 6, 7))
#define FOR_EACH_LANE(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7)
#define LANE(v, i) ((v).s##i)
#define TO32(x) convert_uint8(x)
#define TO64(x) convert_ulong8(x)
#define ROTR(x, n) (((x) >> (n)) | ((x) << (64 - (n))))
#define READ_STEPS _Pragma("unroll")
#else
#define LANES 1
typedef ulong lanes;
typedef uint lanes32;
typedef int lanesMask;
#define LANE_INDEX 0UL
#define FOR_EACH_LANE(X) X(0)
#define LANE(v, i) (v)
#define TO32(x) convert_uint(x)
#define TO64(x) convert_ulong(x)
#define ROTR(x, n) rotr_halves(x, n)
#define READ_STEPS _Pragma("unroll 1")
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

#define SWAP32(x) ((((x) & 0xFFu) << 24) | (((x) & 0xFF00u) << 8) | (((x) >> 8) & 0xFF00u) | ((x) >> 24))

// x rotated right by n (0 < n < 64, a constant) through its 32-bit halves.
INLINE ulong rotr_halves(ulong x, uint n) {
  uint lo = (uint)x, hi = (uint)(x >> 32);
  if (n >= 32) {
    uint t = lo;
    lo = hi;
    hi = t;
    n -= 32;
  }
  if (n == 0) return upsample(hi, lo);
  return upsample((hi >> n) | (lo << (32 - n)), (lo >> n) | (hi << (32 - n)));
}

#define G(a, b, c, d, x, y) \
  a = a + b + x;            \
  d = ROTR(d ^ a, 32);      \
  c = c + d;                \
  b = ROTR(b ^ c, 24);      \
  a = a + b + y;            \
  d = ROTR(d ^ a, 16);      \
  c = c + d;                \
  b = ROTR(b ^ c, 63);

// One round, its message words taken in the order of one row of the schedule.
#define ROUND(s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15) \
  G(v0, v4, v8, v12, m.m##s0, m.m##s1)                                               \
  G(v1, v5, v9, v13, m.m##s2, m.m##s3)                                               \
  G(v2, v6, v10, v14, m.m##s4, m.m##s5)                                              \
  G(v3, v7, v11, v15, m.m##s6, m.m##s7)                                              \
  G(v0, v5, v10, v15, m.m##s8, m.m##s9)                                              \
  G(v1, v6, v11, v12, m.m##s10, m.m##s11)                                            \
  G(v2, v7, v8, v13, m.m##s12, m.m##s13)                                             \
  G(v3, v4, v9, v14, m.m##s14, m.m##s15)

// The ten rows of the message schedule.
#define SIGMA0(R) R(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
#define SIGMA1(R) R(14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3)
#define SIGMA2(R) R(11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4)
#define SIGMA3(R) R(7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8)
#define SIGMA4(R) R(9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13)
#define SIGMA5(R) R(2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9)
#define SIGMA6(R) R(12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11)
#define SIGMA7(R) R(13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10)
#define SIGMA8(R) R(6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5)
#define SIGMA9(R) R(10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0)

typedef struct {
  lanes h0, h1, h2, h3, h4, h5, h6, h7;
} b2state;

typedef struct {
  lanes m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15;
} b2block;

// The initial state: the vector with word 0 XORed with 0x01010020 (a digest of 32 bytes, no
// key, fan-out and depth 1).
#define B2INIT {IV0 ^ 0x01010020UL, IV1, IV2, IV3, IV4, IV5, IV6, IV7}

// One compression of state s by block m in every lane; counter is the byte count so far
// (its high word is always 0 here). Twelve rounds; round r takes message schedule row
// r mod 10.
INLINE b2state compress(b2state s, b2block m, ulong counter, bool last) {
  lanes v0 = s.h0, v1 = s.h1, v2 = s.h2, v3 = s.h3, v4 = s.h4, v5 = s.h5, v6 = s.h6, v7 = s.h7;
  lanes v8 = IV0, v9 = IV1, v10 = IV2, v11 = IV3;
  lanes v12 = IV4 ^ counter, v13 = IV5, v14 = last ? ~IV6 : IV6, v15 = IV7;
  SIGMA0(ROUND) SIGMA1(ROUND) SIGMA2(ROUND) SIGMA3(ROUND) SIGMA4(ROUND) SIGMA5(ROUND)
  SIGMA6(ROUND) SIGMA7(ROUND) SIGMA8(ROUND) SIGMA9(ROUND) SIGMA0(ROUND) SIGMA1(ROUND)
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
INLINE b2state middle(b2state s, uint k) {
  uint b = numberBase(k), p = numberBase(k - 1);
  b2block m = {NUMBER(p, 15), NUMBER(b, 0),  NUMBER(b, 1),  NUMBER(b, 2),  NUMBER(b, 3),  NUMBER(b, 4),
               NUMBER(b, 5),  NUMBER(b, 6),  NUMBER(b, 7),  NUMBER(b, 8),  NUMBER(b, 9),  NUMBER(b, 10),
               NUMBER(b, 11), NUMBER(b, 12), NUMBER(b, 13), NUMBER(b, 14)};
  return compress(s, m, 128 * ((ulong)k + 1), false);
}

// Table elements in the element layout, least significant word first.
typedef struct {
  lanes w0, w1, w2, w3;
} elements;

// BLAKE2b-256 of BE32(j) || BE32(height) || the numbers 0..1023 as BE64, for each lane's j,
// without a buffer: 65 blocks whose message words are computed. Returns the last 31 digest
// bytes as a number.
INLINE elements element(lanes j, uint height) {
  b2state s = B2INIT;
  b2block first = {SWAP64((j << 32) | height),
                   NUMBER(0, 0),  NUMBER(0, 1),  NUMBER(0, 2),  NUMBER(0, 3),  NUMBER(0, 4),
                   NUMBER(0, 5),  NUMBER(0, 6),  NUMBER(0, 7),  NUMBER(0, 8),  NUMBER(0, 9),
                   NUMBER(0, 10), NUMBER(0, 11), NUMBER(0, 12), NUMBER(0, 13), NUMBER(0, 14)};
  s = compress(s, first, 128, false);
  // Kept as a loop: 63 unrolled blocks would not fit a GPU's instruction cache.
  for (uint k = 1; k < 64; k++) s = middle(s, k);
  b2block tail = {NUMBER(numberBase(63), 15), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  s = compress(s, tail, 8200, true);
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
INLINE lanes32 reduce(lanes32 x, uint n, uint recip) {
  lanes32 r = x - TO32((TO64(x) * recip) >> 32) * n;
  return r >= n ? r - n : r;
}

// Adds the element at p into the sum of one nonce, kept as eight 32-bit limbs each in a
// 64-bit word: 32 limbs below 2^32 add up to less than 2^37, so no carry is lost, and each
// read is one widening load and one add on PoCL. The limbs are joined once, at the end.
#define ADD(sum, p) sum += convert_ulong8(as_uint8(*(p)));

// Hits in the hit layout: s0 is digest bytes 0..7 read big-endian.
typedef struct {
  lanes s0, s1, s2, s3;
} hits_t;

// The hits of the nonces in the lanes.
INLINE hits_t autolykos_hit(__local const chunk_ptr* chunks, uint n, ulong4 msgw, lanes nonce) {
  lanes nw = SWAP64(nonce);
  b2state init = B2INIT;
  b2block m1 = {msgw.s0, msgw.s1, msgw.s2, msgw.s3, nw, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  b2state h = compress(init, m1, 40, true);
  lanes i = SWAP64(h.h3) % n;
  // f, the element at i.
  lanes f0, f1, f2, f3;
#define READ_SEED(l)                              \
  {                                               \
    ulong4 f = *lookup(chunks, (uint)LANE(i, l)); \
    LANE(f0, l) = f.s0;                           \
    LANE(f1, l) = f.s1;                           \
    LANE(f2, l) = f.s2;                           \
    LANE(f3, l) = f.s3;                           \
  }
  FOR_EACH_LANE(READ_SEED)

  // The 71-byte seed: the element's 31 value bytes, msg, BE64(nonce); shifted by one byte
  // to drop the element's leading zero.
  lanes x0 = SWAP64(f3), x1 = SWAP64(f2), x2 = SWAP64(f1), x3 = SWAP64(f0);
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

  // The 32 index windows: window t is bytes t..t+3 of the digest continued by its first
  // three bytes, read big-endian. With d0..d7 the digest's bytes as big-endian 32-bit words
  // (and d8 = d0), windows 4g..4g+3 come from d_g and d_(g+1) alone. Each step takes four
  // windows and reads their elements together. On a GPU the steps stay a loop, so that no
  // compiler gathers more reads, and registers, into one stretch.
  uint recip = 0xFFFFFFFFu / n;
  lanes32 d0 = SWAP32(TO32(e.h0)), d1 = SWAP32(TO32(e.h0 >> 32));
  lanes32 d2 = SWAP32(TO32(e.h1)), d3 = SWAP32(TO32(e.h1 >> 32));
  lanes32 d4 = SWAP32(TO32(e.h2)), d5 = SWAP32(TO32(e.h2 >> 32));
  lanes32 d6 = SWAP32(TO32(e.h3)), d7 = SWAP32(TO32(e.h3 >> 32));
#define ZERO_SUM(l) ulong8 sum##l = 0;
  FOR_EACH_LANE(ZERO_SUM)
  READ_STEPS
  for (uint g = 0; g < 8; g++) {
    lanes32 w0 = reduce(d0, n, recip);
    lanes32 w1 = reduce((d0 << 8) | (d1 >> 24), n, recip);
    lanes32 w2 = reduce((d0 << 16) | (d1 >> 16), n, recip);
    lanes32 w3 = reduce((d0 << 24) | (d1 >> 8), n, recip);
#define ADD_STEP(l)                         \
  ADD(sum##l, lookup(chunks, LANE(w0, l)))  \
  ADD(sum##l, lookup(chunks, LANE(w1, l)))  \
  ADD(sum##l, lookup(chunks, LANE(w2, l)))  \
  ADD(sum##l, lookup(chunks, LANE(w3, l)))
    FOR_EACH_LANE(ADD_STEP)
    lanes32 next = d0;
    d0 = d1;
    d1 = d2;
    d2 = d3;
    d3 = d4;
    d4 = d5;
    d5 = d6;
    d6 = d7;
    d7 = next;
  }
  // Each nonce's sum is below 2^253: joining its limbs from the lowest, the carry out of the
  // last one is 0.
  lanes a0, a1, a2, a3;
#define JOIN(l)                                                      \
  {                                                                  \
    ulong t0 = sum##l.s0, t1 = sum##l.s1 + (t0 >> 32);               \
    ulong t2 = sum##l.s2 + (t1 >> 32), t3 = sum##l.s3 + (t2 >> 32);  \
    ulong t4 = sum##l.s4 + (t3 >> 32), t5 = sum##l.s5 + (t4 >> 32);  \
    ulong t6 = sum##l.s6 + (t5 >> 32), t7 = sum##l.s7 + (t6 >> 32);  \
    LANE(a0, l) = (t0 & 0xFFFFFFFFUL) | (t1 << 32);                  \
    LANE(a1, l) = (t2 & 0xFFFFFFFFUL) | (t3 << 32);                  \
    LANE(a2, l) = (t4 & 0xFFFFFFFFUL) | (t5 << 32);                  \
    LANE(a3, l) = (t6 & 0xFFFFFFFFUL) | (t7 << 32);                  \
  }
  FOR_EACH_LANE(JOIN)

  b2block m3 = {SWAP64(a3), SWAP64(a2), SWAP64(a1), SWAP64(a0), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  b2state r = compress(init, m3, 32, true);
  hits_t hit = {SWAP64(r.h0), SWAP64(r.h1), SWAP64(r.h2), SWAP64(r.h3)};
  return hit;
}

// x < y for values in the hit layout (most significant word first), per lane: non-zero
// where the hit is below.
INLINE lanesMask below(hits_t x, ulong4 y) {
  return x.s0 < y.s0 ||
         (x.s0 == y.s0 && (x.s1 < y.s1 || (x.s1 == y.s1 && (x.s2 < y.s2 || (x.s2 == y.s2 && x.s3 < y.s3)))));
}

// Work item g writes element start + g if g < count; on PoCL the first work item of each
// eight writes the elements of all eight.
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

// Work item g takes nonce nonce_base + g; on PoCL the first work item of each eight takes
// the nonces of all eight (a search launch is a multiple of 256 work items).
__kernel void search(TABLE_PARAMS, uint n, ulong4 msgw, ulong nonce_base, ulong4 target,
                     __global uint* out_count, __global ulong* out_nonces, uint max_out) {
  SHARE_CHUNKS(chunks);
  size_t g = get_global_id(0);
  if (g % LANES != 0) return;
  ulong nonce = nonce_base + g;
  lanesMask met = below(autolykos_hit(chunks, n, msgw, (lanes)nonce + LANE_INDEX), target);
#define REPORT(l)                                     \
  if (LANE(met, l)) {                                 \
    uint slot = atomic_inc(out_count);                \
    if (slot < max_out) out_nonces[slot] = nonce + l; \
  }
  FOR_EACH_LANE(REPORT)
}

// Work item g writes the hit of nonce_base + g to position g; on PoCL the first work item of
// each eight writes the hits of all eight.
__kernel void hits(TABLE_PARAMS, uint n, ulong4 msgw, ulong nonce_base, __global ulong4* out) {
  SHARE_CHUNKS(chunks);
  size_t g = get_global_id(0);
  if (g % LANES != 0) return;
  hits_t h = autolykos_hit(chunks, n, msgw, (lanes)(nonce_base + g) + LANE_INDEX);
  __global ulong* o = (__global ulong*)(out + g);
#define STORE_HIT(l)                      \
  if (g + l < get_global_size(0)) {       \
    o[4 * l + 0] = LANE(h.s0, l);         \
    o[4 * l + 1] = LANE(h.s1, l);         \
    o[4 * l + 2] = LANE(h.s2, l);         \
    o[4 * l + 3] = LANE(h.s3, l);         \
  }
  FOR_EACH_LANE(STORE_HIT)
}

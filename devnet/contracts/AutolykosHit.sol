// SPDX-License-Identifier: MIT
pragma solidity 0.8.37;

/// Autolykos v2 hit (k = 32, BLAKE2b-256 everywhere) computed through the BLAKE2b compression
/// precompile at 0x09. A hit costs 33 table elements of 65 compressions each plus three short
/// hashes, 2,148 precompile calls of 112 gas each (12 rounds + a warm call), so the code around
/// each call must stay small: the 8200-byte element message is laid out once and each element
/// rewrites only its first 8 bytes; the precompile input is edited in place, one 128-byte block
/// copy and one counter word per call, two blocks per loop turn with their counters kept
/// incrementally, and the call results checked once per hash.
library AutolykosHit {
    // Layout of the precompile input, relative to its start:
    // [0,4) rounds (12, big-endian) | [4,68) h, 8 little-endian words | [68,196) message block
    // [196,212) byte counter, two little-endian words | [212] final-block flag. 213 bytes in all.
    // BLAKE2b-256 start state: IV with the parameter block (digest 32, no key, fanout 1, depth 1)
    // folded into word 0, as the little-endian bytes the precompile reads.
    bytes32 private constant H_INIT_LO = 0x28c9bdf267e6096a3ba7ca8485ae67bb2bf894fe72f36e3cf1361d5f3af54fa5;
    bytes32 private constant H_INIT_HI = 0xd182e6ad7f520e511f6c3e2b8c68059b6bbd41fbabd9831f79217e1319cde05b;

    /// Returns the hit of `nonce` for job message `msgHash` over the table of (`n`, `height`).
    /// Needs n >= 1.
    function hit(bytes32 msgHash, uint64 nonce, uint32 height, uint32 n) internal view returns (bytes32 result) {
        assembly ("memory-safe") {
            function startState(st) {
                mstore(st, shl(224, 12))
                mstore(add(st, 4), H_INIT_LO)
                mstore(add(st, 36), H_INIT_HI)
            }

            // One-block hash of the `len` (< 256) bytes already in the block area, zero padded.
            // The counter word holds len as its first little-endian byte and the final flag at byte 16.
            function shortHash(st, len) -> d {
                startState(st)
                mstore(add(st, 196), or(shl(248, len), shl(120, 1)))
                if iszero(staticcall(gas(), 0x09, st, 213, add(st, 4), 64)) { revert(0, 0) }
                d := mload(add(st, 4))
            }

            // Element j: BLAKE2b-256 of BE32(j) ‖ BE32(height) ‖ M with the first byte cleared.
            // Bytes 8..31 of the buffer hold the numbers 0, 1, 2 of M; they are rewritten as they were.
            function element(st, buf, j, ht) -> e {
                mstore(buf, or(or(shl(224, j), shl(192, ht)), 0x10000000000000002))
                startState(st)
                let h := add(st, 4)
                let blk := add(st, 68)
                let counter := add(st, 196)
                let ok := 1
                // Block pair k ends at byte counts 256k + 128 and 256k + 256: little-endian
                // (0x80, k) and (0x00, k + 1). `w` holds k in the counter's second byte.
                let w := 0
                let src := buf
                let end := add(buf, 8192)
                for {} lt(src, end) { src := add(src, 256) } {
                    mcopy(blk, src, 128)
                    mstore(counter, or(w, 0x8000000000000000000000000000000000000000000000000000000000000000))
                    ok := and(ok, staticcall(gas(), 0x09, st, 213, h, 64))
                    w := add(w, 0x0001000000000000000000000000000000000000000000000000000000000000)
                    mcopy(blk, add(src, 128), 128)
                    mstore(counter, w)
                    ok := and(ok, staticcall(gas(), 0x09, st, 213, h, 64))
                }
                // The last 8 bytes, padded by the zero tail behind the buffer; 8200 = 0x2008, final.
                mcopy(blk, end, 128)
                mstore(counter, 0x0820000000000000000000000000000001000000000000000000000000000000)
                ok := and(ok, staticcall(gas(), 0x09, st, 213, h, 64))
                if iszero(ok) { revert(0, 0) }
                e := and(mload(h), 0x00ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff)
            }

            // 256 bytes for the precompile input and its scratch, then the element buffer with a
            // 128-byte zero tail.
            let st := mload(0x40)
            let buf := add(st, 256)
            mstore(0x40, add(buf, 8352))

            let p := add(buf, 8)
            for { let v := 0 } lt(v, 1024) { v := add(v, 4) } {
                mstore(p, or(or(shl(192, v), shl(128, add(v, 1))), or(shl(64, add(v, 2)), add(v, 3))))
                p := add(p, 32)
            }
            mstore(add(buf, 8200), 0)
            mstore(add(buf, 8232), 0)
            mstore(add(buf, 8264), 0)
            mstore(add(buf, 8296), 0)

            let blk := add(st, 68)
            mstore(blk, msgHash)
            mstore(add(blk, 32), shl(192, nonce))
            mstore(add(blk, 64), 0)
            mstore(add(blk, 96), 0)
            let h1 := shortHash(st, 40)
            let e := element(st, buf, mod(and(h1, 0xffffffffffffffff), n), height)

            // seed = e[1..31] ‖ msg ‖ BE64(nonce), 71 bytes; stores go low to high over the zeros.
            mstore(add(blk, 64), 0)
            mstore(add(blk, 96), 0)
            mstore(blk, shl(8, e))
            mstore(add(blk, 31), msgHash)
            mstore(add(blk, 63), shl(192, nonce))
            let h2 := shortHash(st, 71)

            // Window t is bytes t..t+3 of h2 ‖ h2[0..2]: the top 32 bits of h2 rotated left by t bytes.
            let sum := 0
            for { let t := 0 } lt(t, 32) { t := add(t, 1) } {
                let s := shl(3, t)
                let idx := mod(shr(224, or(shl(s, h2), shr(sub(256, s), h2))), n)
                sum := add(sum, element(st, buf, idx, height))
            }

            mstore(blk, sum)
            mstore(add(blk, 32), 0)
            mstore(add(blk, 64), 0)
            mstore(add(blk, 96), 0)
            result := shortHash(st, 32)
        }
    }
}

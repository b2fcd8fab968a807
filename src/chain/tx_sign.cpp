// Legacy transactions with EIP-155 replay protection, signed with libsecp256k1:
// RFC 6979 nonces, s in the lower half of the group order, and the recovery id.

#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <sodium.h>

#include <array>

#include "chain/rlp.hpp"
#include "chain/tx.hpp"

namespace cairn {

namespace {

struct CompactSig {
  std::array<std::uint8_t, 64> rs{};  ///< r then s, 32 big-endian bytes each
  int recid = 0;
};

/// A signing context, randomised once against side channels; signing with a
/// const context is safe from many threads.
const secp256k1_context* signingContext() {
  static const secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_SIGN);
    std::array<unsigned char, 32> seed{};
    randombytes_buf(seed.data(), seed.size());
    // Blinding only hardens against side channels; signing is correct without it.
    [[maybe_unused]] int blinded = secp256k1_context_randomize(c, seed.data());
    sodium_memzero(seed.data(), seed.size());
    return c;
  }();
  return ctx;
}

Result<CompactSig> signHash(const PrivKey& key, const Hash32& hash) {
  secp256k1_ecdsa_recoverable_signature sig;
  // A null nonce function selects RFC 6979; libsecp256k1 always gives the low s.
  if (secp256k1_ecdsa_sign_recoverable(signingContext(), &sig, hash.data(), key.bytes().data(), nullptr,
                                       nullptr) != 1)
    return fail("私钥数值无效");
  CompactSig out;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(signingContext(), out.rs.data(), &out.recid, &sig);
  return out;
}

/// The six encoded fields: nonce, gas price, gas limit, to, value, data.
std::vector<Bytes> txFields(std::uint64_t nonce, const mpz_class& gasPrice, std::uint64_t gasLimit,
                            std::string_view to, const OptBig& value, std::span<const std::uint8_t> data) {
  return {rlpU(nonce),   rlpInt(gasPrice), rlpU(gasLimit), rlpBytes(addrBytes(to)), rlpInt(value.value_or(0)),
          rlpBytes(data)};
}

}  // namespace

Bytes signingPayload(std::uint64_t chainId, std::uint64_t nonce, const mpz_class& gasPrice,
                     std::uint64_t gasLimit, std::string_view to, const OptBig& value,
                     std::span<const std::uint8_t> data) {
  std::vector<Bytes> fields = txFields(nonce, gasPrice, gasLimit, to, value, data);
  fields.insert(fields.end(), {rlpU(chainId), rlpU(0), rlpU(0)});
  return rlpList(fields);
}

Result<SignedTx> signTx(const PrivKey& key, std::uint64_t chainId, std::uint64_t nonce,
                        const mpz_class& gasPrice, std::uint64_t gasLimit, std::string_view to,
                        const OptBig& value, std::span<const std::uint8_t> data) {
  auto sig = signHash(key, keccak(signingPayload(chainId, nonce, gasPrice, gasLimit, to, value, data)));
  if (!sig) return std::unexpected(sig.error());

  std::vector<Bytes> fields = txFields(nonce, gasPrice, gasLimit, to, value, data);

  auto r = std::span(sig->rs).first<32>();
  auto s = std::span(sig->rs).last<32>();
  std::uint64_t v = 2 * chainId + 35 + static_cast<std::uint64_t>(sig->recid);
  fields.insert(fields.end(), {rlpU(v), rlpInt(fromBigEndian(r)), rlpInt(fromBigEndian(s))});

  SignedTx tx{rlpList(fields), {}};
  tx.hash = "0x" + toHex(keccak(tx.raw));
  return tx;
}

}  // namespace cairn

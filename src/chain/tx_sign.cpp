// Legacy transactions with EIP-155 replay protection, signed with libsecp256k1:
// RFC 6979 nonces, s in the lower half of the group order, and the recovery id.

#include "chain/tx_sign.hpp"

#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <sodium.h>

#include <array>

#include "app/messages_zh.hpp"
#include "base/hex.hpp"
#include "base/keccak.hpp"
#include "chain/rlp.hpp"
#include "chain/secp.hpp"

namespace cairn {

namespace {

struct CompactSig {
  std::array<std::uint8_t, 64> rs{};  ///< r then s, 32 big-endian bytes each
  int recid = 0;
};

Result<CompactSig> signHash(const PrivKey& key, const Hash32& hash) {
  secp256k1_ecdsa_recoverable_signature sig;
  // A null nonce function selects RFC 6979; libsecp256k1 always gives the low s.
  if (secp256k1_ecdsa_sign_recoverable(secpContext(), &sig, hash.data(), key.bytes().data(), nullptr,
                                       nullptr) != 1)
    return fail(zh::keyValueInvalid, KeyFailure::badValue);
  CompactSig out;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(secpContext(), out.rs.data(), &out.recid, &sig);
  return out;
}

/// The six encoded fields: nonce, gas price, gas limit, to, value, data.
std::vector<Bytes> txFields(const LegacyTx& tx) {
  return {rlpU(tx.nonce),          rlpInt(tx.gasPrice),          rlpU(tx.gasLimit),
          rlpBytes(tx.to.bytes()), rlpInt(tx.value.value_or(0)), rlpBytes(tx.data)};
}

}  // namespace

Bytes signingPayload(const LegacyTx& tx) {
  std::vector<Bytes> fields = txFields(tx);
  fields.insert(fields.end(), {rlpU(tx.chainId), rlpU(0), rlpU(0)});
  return rlpList(fields);
}

Result<SignedTx> signTx(const PrivKey& key, const LegacyTx& tx) {
  auto sig = signHash(key, keccak(signingPayload(tx)));
  if (!sig) return std::unexpected(sig.error());

  std::vector<Bytes> fields = txFields(tx);

  auto r = std::span(sig->rs).first<32>();
  auto s = std::span(sig->rs).last<32>();
  std::uint64_t v = 2 * tx.chainId + 35 + static_cast<std::uint64_t>(sig->recid);
  fields.insert(fields.end(), {rlpU(v), rlpInt(fromBigEndian(r)), rlpInt(fromBigEndian(s))});

  SignedTx signedTx{rlpList(fields), {}};
  signedTx.hash = "0x" + toHex(keccak(signedTx.raw));
  return signedTx;
}

}  // namespace cairn

#pragma once
// Legacy transactions with EIP-155 replay protection: the signing payload and the signature.

#include <cstdint>
#include <string>

#include "app/address.hpp"
#include "app/bytes.hpp"
#include "app/result.hpp"
#include "chain/keys.hpp"

namespace cairn {

/// A legacy transaction before signing. An absent value is 0.
struct LegacyTx {
  std::uint64_t chainId = 0;
  std::uint64_t nonce = 0;
  mpz_class gasPrice;
  std::uint64_t gasLimit = 0;
  Address to;
  OptBig value;
  Bytes data;
};

struct SignedTx {
  Bytes raw;         ///< the RLP list [nonce, gasPrice, gasLimit, to, value, data, v, r, s]
  std::string hash;  ///< "0x" and the lower-case Keccak-256 of raw
};

/// The EIP-155 signing payload: the RLP list of the six fields, the chain ID, 0 and 0.
[[nodiscard]] Bytes signingPayload(const LegacyTx& tx);

/// Signs with EIP-155 replay protection (deterministic, low s). Fails only if the key is
/// not a valid secp256k1 scalar.
[[nodiscard]] Result<SignedTx> signTx(const PrivKey& key, const LegacyTx& tx);

}  // namespace cairn

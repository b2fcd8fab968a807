#pragma once
// The contract interface's word encoding: 32-byte words of arguments and results, selectors,
// and the calldata of the calls the miner makes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "base/address.hpp"
#include "base/bytes.hpp"
#include "chain/contract_abi.hpp"

namespace cairn {

[[nodiscard]] Hash32 u64(std::uint64_t v);
/// The low 64 bits of a non-negative integer.
[[nodiscard]] std::uint64_t low64(const mpz_class& v);
[[nodiscard]] Hash32 wordI(std::size_t v);
/// The word of a big integer below 2^256; all zero when absent.
[[nodiscard]] Hash32 bigWord(const OptBig& v);
/// Word i of a result as an unsigned integer; 0 when the result is too short.
[[nodiscard]] mpz_class word(std::span<const std::uint8_t> data, std::size_t i);
/// The address in the low 20 bytes of word i; none when the result is too short.
[[nodiscard]] std::optional<Address> wordAddr(std::span<const std::uint8_t> data, std::size_t i);

/// The first four bytes of keccak(signature).
[[nodiscard]] std::array<std::uint8_t, 4> selector(std::string_view signature);
/// Selector followed by the argument words.
[[nodiscard]] Bytes calldata(std::string_view signature, std::initializer_list<Hash32> words = {});
/// The call of one of the contracts' functions with the argument words.
[[nodiscard]] Bytes calldata(const ContractFunction& fn, std::initializer_list<Hash32> words = {});

/// quarry_pit::submit with the uint16 at 0.
[[nodiscard]] Bytes submitData(std::uint64_t epoch, const Address& beneficiary, std::uint64_t nonce,
                               const OptBig& difficulty);
/// quarry_pit::claimMany.
[[nodiscard]] Bytes claimManyData(std::span<const std::uint64_t> epochs, const Address& beneficiary);
/// ticket_vault::withdraw.
[[nodiscard]] Bytes withdrawData(const OptBig& amount, const Address& recipient);
/// quarry_pit::jobHeader with the uint16 at 0.
[[nodiscard]] Bytes jobHeaderData(std::uint64_t epoch, const Address& beneficiary, const OptBig& minDiff);

}  // namespace cairn

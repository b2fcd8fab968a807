// The 32-byte word encoding of arguments and results, selectors and calldata.

#include "chain/abi.hpp"

#include <algorithm>

#include "base/keccak.hpp"

namespace cairn {

namespace {

void append(Bytes& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

Hash32 u64(std::uint64_t v) {
  Hash32 w{};
  // Big-endian in the last eight bytes: 0x0102 puts 0x02 in w[31] and 0x01 in w[30], and the rest
  // stays zero.
  for (std::size_t i = 0; i < 8; ++i) w[31 - i] = static_cast<std::uint8_t>(v >> (8 * i));
  return w;
}

std::uint64_t low64(const mpz_class& v) {
  // Through the word, not mpz_get_ui: a long is 32 bits on Windows.
  Hash32 w = toWord(v);
  std::uint64_t out = 0;
  // Bytes 0 to 23 are ignored, so 2^64 + 5 comes out as 5; a caller that cares about larger values
  // must compare the whole number first, as loadChainInfo does with the chain ID.
  for (std::size_t i = 24; i < 32; ++i) out = out << 8 | w[i];
  return out;
}

Hash32 wordI(std::size_t v) {
  return u64(v);
}

Hash32 bigWord(const OptBig& v) {
  return v ? toWord(*v) : Hash32{};
}

mpz_class word(std::span<const std::uint8_t> data, std::size_t i) {
  // Word 1 needs at least 64 bytes. A short result gives the same 0 as a word that holds zero, so
  // callers can't tell them apart here.
  if (data.size() < 32 * (i + 1)) return 0;
  return fromBigEndian(data.subspan(32 * i, 32));
}

std::optional<Address> wordAddr(std::span<const std::uint8_t> data, std::size_t i) {
  if (data.size() < 32 * (i + 1)) return std::nullopt;
  Address::Raw raw{};
  // An address is right-aligned in its word: for i = 1 this skips 12 bytes and copies bytes 44 to
  // 63. The skipped bytes are not checked.
  std::ranges::copy(data.subspan(32 * i + 12, Address::size), raw.begin());
  return Address::fromBytes(raw);
}

std::array<std::uint8_t, 4> selector(std::string_view signature) {
  auto h = keccakText(signature);
  return {h[0], h[1], h[2], h[3]};
}

Bytes calldata(std::string_view signature, std::initializer_list<Hash32> words) {
  Bytes out;
  out.reserve(4 + 32 * words.size());
  append(out, selector(signature));
  for (const auto& w : words) append(out, w);
  return out;
}

Bytes calldata(const ContractFunction& fn, std::initializer_list<Hash32> words) {
  return calldata(fn.signature, words);
}

Bytes submitData(std::uint64_t epoch, const Address& beneficiary, std::uint64_t nonce,
                 const OptBig& difficulty) {
  return calldata(quarry_pit::submit,
                  {u64(epoch), beneficiary.word(), wordI(0), u64(nonce), bigWord(difficulty)});
}

Bytes claimManyData(std::span<const std::uint64_t> epochs, const Address& beneficiary) {
  // The array is the one dynamic argument: its offset (two head words, 64) stands in its place.
  Bytes out = calldata(quarry_pit::claimMany, {wordI(64), beneficiary.word(), wordI(epochs.size())});
  for (auto e : epochs) append(out, u64(e));
  return out;
}

Bytes withdrawData(const OptBig& amount, const Address& recipient) {
  return calldata(ticket_vault::withdraw, {bigWord(amount), recipient.word()});
}

Bytes jobHeaderData(std::uint64_t epoch, const Address& beneficiary, const OptBig& minDiff) {
  return calldata(quarry_pit::jobHeader, {u64(epoch), beneficiary.word(), wordI(0), bigWord(minDiff)});
}

}  // namespace cairn

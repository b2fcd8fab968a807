// Contract reads through eth_call, the block to read at, block headers, gas estimates, the
// balance and the gas price.

#include "chain/reads.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

#include "app/messages_zh.hpp"
#include "base/fmt_types.hpp"
#include "base/hex.hpp"
#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "chain/rpc_errors.hpp"

namespace cairn {

namespace {

nlohmann::json callObject(const std::optional<Address>& from, const Address& to,
                          std::span<const std::uint8_t> data) {
  nlohmann::json call = {{"to", to.text()}, {"data", "0x" + toHex(data)}};
  if (from) call["from"] = from->text();
  return call;
}

nlohmann::json blockParam(const BlockSel& block) {
  // JSON-RPC wants block numbers as hexadecimal text without leading zeros: 255 goes out as "0xff"
  // and 0 as "0x0". A tag is passed through unchanged.
  if (const auto* n = std::get_if<std::uint64_t>(&block)) return fmt::format("{:#x}", *n);
  return std::get<std::string>(block);
}

/// Strict hexadecimal: an odd length or a bad digit is an error, never a guess.
Result<Bytes> decodeHexData(std::string_view text) {
  auto bytes = stripHexPrefix(text).size() % 2 ? std::nullopt : parseHex(text);
  if (!bytes) return fail(zh::nodeDataNotHex, RpcFailure::badAnswer);
  return std::move(*bytes);
}

/// A block field: "0x" and hexadecimal digits of a value below 2^64.
std::optional<std::uint64_t> quantity64(const nlohmann::json& j) {
  if (!j.is_string()) return std::nullopt;
  std::string_view s = j.get_ref<const std::string&>();
  // std::from_chars takes no "0x" in base 16, so the prefix is checked and skipped by hand; a bare
  // "0x" is refused rather than read as 0.
  if (!s.starts_with("0x") || s.size() == 2) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), v, 16);
  // Both tests are needed: "0x1g" parses as 1 without an error but stops before the end, while
  // seventeen significant digits reach the end and report out of range.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

/// A gas quote fit to sign at. Nodes write a quantity's digits without a leading zero ("0x0" for
/// 0): a padded quote ("0x000...0", "0x0400") comes from no working node, so its value is no price
/// to trust, and a price of 0 is one no transaction is mined at. Either is asked of the next node,
/// as garbage is. The other quantity readers stay as lenient as they were.
Status wellFormedPrice(std::string_view text, const mpz_class& value) {
  const std::string_view digits = stripHexPrefix(text);
  if (digits.size() > 1 && digits.front() == '0')
    return fail(zh::nodeNumberLeadingZeros, RpcFailure::badAnswer);
  if (value == 0) return fail(zh::nodeGasPriceZero, RpcFailure::badAnswer);
  return {};
}

}  // namespace

Result<Bytes> ethCallAt(RpcClient& rpc, const std::optional<Address>& from, const Address& to,
                        std::span<const std::uint8_t> data, const BlockSel& block) {
  auto result =
      rpc.rpcString("eth_call", nlohmann::json::array({callObject(from, to, data), blockParam(block)}));
  if (!result) return std::unexpected(result.error());
  return decodeHexData(*result);
}

Result<mpz_class> callU(RpcClient& rpc, const ContractFunction& view, std::initializer_list<Hash32> args) {
  auto data = ethCallAt(rpc, std::nullopt, view.to, calldata(view, args), BlockSel{"latest"});
  if (!data) return std::unexpected(data.error());
  return word(*data, 0);
}

Result<Bytes> callAt(RpcClient& rpc, std::span<const std::uint8_t> data, const BlockSel& block) {
  const auto* number = std::get_if<std::uint64_t>(&block);
  // A tag gives no number to step back from, so it gets a single try.
  if (!number) return ethCallAt(rpc, std::nullopt, miningAddr, data, block);
  // A node a block or two behind the one we chose answers "header not found":
  // slightly older blocks are read instead of failing the whole poll.
  Error last;
  for (std::uint64_t back : {0u, 2u, 4u}) {
    // The step is capped at the block number so the unsigned subtraction cannot wrap: from 100 it
    // reads 100, 98 and 96, from 3 it reads 3, 1 and 0.
    auto got = ethCallAt(rpc, std::nullopt, miningAddr, data, BlockSel{*number - std::min(*number, back)});
    // A revert is the contract's own answer, so older state is not tried in its place; every other
    // failure, a dead connection included, moves on to the next older block.
    if (got || isRevert(got.error())) return got;
    last = std::move(got.error());
  }
  return std::unexpected(std::move(last));
}

Result<BlockSel> readBlock(RpcClient& rpc, bool useFinalized) {
  // The node resolves the tag at each read, so reads that share it may see different heads; a
  // number pins them to one block.
  if (!useFinalized) return Result<BlockSel>(std::in_place, std::in_place_type<std::string>, "latest");
  auto latest = getBlock(rpc, "latest");
  if (!latest) return std::unexpected(latest.error());
  // Inconsistent nodes report a finalized block above the head: read two behind the head then.
  auto finalized = getBlock(rpc, "finalized");
  // With the head at 100, a finalized block 90 is used as it is, while 103 or a failed request
  // gives 98; the cap keeps heads 0 and 1 at block 0.
  bool usable = finalized && finalized->number <= latest->number;
  std::uint64_t number =
      usable ? finalized->number : latest->number - std::min<std::uint64_t>(latest->number, 2);
  return Result<BlockSel>(std::in_place, std::in_place_type<std::uint64_t>, number);
}

Result<BlockHead> getBlock(RpcClient& rpc, std::string_view tag) {
  auto raw = rpc.rpc("eth_getBlockByNumber", nlohmann::json::array({tag, false}));
  if (!raw) return std::unexpected(raw.error());
  auto block = nlohmann::json::parse(*raw, nullptr, false);
  if (!block.is_object() || !block.contains("number") || !block.contains("timestamp"))
    return fail(zh::noBlock, RpcFailure::badAnswer);
  auto number = quantity64(block["number"]);
  auto time = quantity64(block["timestamp"]);
  if (!number || !time) return fail(zh::noBlock, RpcFailure::badAnswer);
  return BlockHead{*number, *time};
}

Result<std::uint64_t> estimateGas(RpcClient& rpc, const Address& from, const Address& to,
                                  std::span<const std::uint8_t> data) {
  nlohmann::json call = {{"from", from.text()}, {"to", to.text()}, {"data", "0x" + toHex(data)}};
  auto gas = rpc.rpcBig("eth_estimateGas", nlohmann::json::array({call}));
  if (!gas) return std::unexpected(gas.error());
  return low64(*gas);
}

Result<mpz_class> getBalance(RpcClient& rpc, const Address& addr) {
  return rpc.rpcBig("eth_getBalance", nlohmann::json::array({addr.text(), "latest"}));
}

Result<mpz_class> getGasPrice(RpcClient& rpc) {
  return rpc.rpcBig("eth_gasPrice", nlohmann::json::array(), wellFormedPrice);
}

EpochState parseEpochState(std::span<const std::uint8_t> data) {
  EpochState s;
  // A result shorter than one word leaves the challenge all zero instead of copying part of it.
  // Words lie 32 bytes apart, so word 3 starts at byte 96.
  if (data.size() >= 32) std::copy_n(data.begin(), 32, s.challenge.begin());
  s.minDiff = word(data, 1);
  s.totalWork = word(data, 2);
  s.submissions = low64(word(data, 3));
  s.reward = word(data, 4);
  return s;
}

Result<EpochState> getEpochState(RpcClient& rpc, std::uint64_t epoch, const BlockSel& block) {
  auto data = callAt(rpc, calldata(quarry_pit::epochState, {u64(epoch)}), block);
  if (!data) return std::unexpected(data.error());
  return parseEpochState(*data);
}

}  // namespace cairn

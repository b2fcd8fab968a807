// The chain binding check: the right chain, the right contract set, and the
// mining contract's parameters, before any GPU work or transaction.

#include "chain/binding.hpp"

#include <nlohmann/json.hpp>

#include "app/messages_zh.hpp"
#include "base/fmt_types.hpp"
#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "chain/reads.hpp"
#include "chain/rpc_errors.hpp"
#include "platform/platform.hpp"

namespace cairn {

namespace {

constexpr int bscChainId = 56;

/// The address a view of the mining contract returns; none when the answer is too short.
Result<std::optional<Address>> addressView(RpcClient& rpc, const ContractFunction& view) {
  auto data = ethCallAt(rpc, std::nullopt, view.to, calldata(view), BlockSel{"latest"});
  if (!data) return std::unexpected(data.error());
  return wordAddr(*data, 0);
}

}  // namespace

Result<ChainParams> loadChainInfo(RpcClient& rpc) {
  auto id = rpc.rpcBig("eth_chainId", nullptr);
  if (!id) return wrap(zh::chainNodeUnreachable, id.error());
  // The whole number is compared: a wider ID whose low bits read 56 is another chain.
  if (*id != bscChainId) return fail(fmt::format(zh::wrongChainId, *id), BindingMismatch::chainId);

  auto token = addressView(rpc, quarry_pit::token);
  if (!token) return std::unexpected(token.error());
  auto lots = addressView(rpc, quarry_pit::lots);
  if (!lots) return std::unexpected(lots.error());
  if (*token != tokenAddr || *lots != lotsAddr)
    return fail(zh::contractsMismatch, BindingMismatch::contracts);

  // All seven are read before any is kept, so a failed read changes nothing.
  std::array<mpz_class, 7> p;
  constexpr std::array<ContractFunction, 7> views = {
      quarry_pit::genesis,   quarry_pit::epochLength,        quarry_pit::submissionGrace,
      quarry_pit::tableSize, quarry_pit::minDifficultyFloor, quarry_pit::targetSubmissions,
      quarry_pit::feeBps};
  for (std::size_t i = 0; i < views.size(); ++i) {
    auto v = callU(rpc, views[i]);
    if (!v) return std::unexpected(v.error());
    p[i] = *v;
  }
  ChainParams params;
  params.chainId = low64(*id);
  params.genesis = low64(p[0]);
  params.epochLength = low64(p[1]);
  params.submissionGrace = low64(p[2]);
  params.tableSize = static_cast<std::uint32_t>(low64(p[3]));
  params.minDifficultyFloor = p[4];
  params.targetSubmissions = low64(p[5]);
  params.feeBps = low64(p[6]);
  params.useFinalized = !(rpc.testMode() && platform::envVar("CAIRN_BLOCK_TAG") == "latest");
  if (params.epochLength == 0 || params.tableSize == 0)
    return fail(zh::contractParamsInvalid, RpcFailure::badAnswer);
  return params;
}

}  // namespace cairn

// The chain binding check: the right chain, the right contract set, and the
// mining contract's parameters, before any GPU work or transaction.

#include <chrono>
#include <mutex>
#include <thread>

#include "app/log.hpp"
#include "app/state.hpp"
#include "chain/chain.hpp"
#include "platform/platform.hpp"

namespace cairn {

namespace {

constexpr int bscChainId = 56;
constexpr auto retryEvery = std::chrono::seconds(10);

bool sameAddr(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

Result<std::string> addressView(std::string_view signature) {
  auto data = ethCallAt("", miningAddr, calldata(signature), BlockSel{"latest"});
  if (!data) return std::unexpected(data.error());
  return wordAddr(*data, 0);
}

/// Errors after which no retry can help: the node or the contracts are not ours.
bool isFinalBindingErr(const std::string& text) {
  return text.find("不匹配") != std::string::npos || text.find("链 ID") != std::string::npos;
}

}  // namespace

Status loadChainInfo() {
  auto id = rpcBig("eth_chainId", nullptr);
  if (!id) return fail(format("连不上 BNB Chain 节点：%v", id.error()));
  {
    std::lock_guard lock(stateMu);
    chainId = low64(*id);
  }
  // The whole number is compared: a wider ID whose low bits read 56 is another chain.
  if (*id != bscChainId) return fail(format("节点的链 ID 是 %d，不是 BNB Smart Chain (56)", *id));

  auto token = addressView("token()");
  if (!token) return std::unexpected(token.error());
  auto lots = addressView("lots()");
  if (!lots) return std::unexpected(lots.error());
  if (!sameAddr(*token, tokenAddr) || !sameAddr(*lots, lotsAddr))
    return fail("合约地址校验失败（token/lots 不匹配），已停止");

  // All seven are read before any is stored, so a failed read changes nothing.
  std::array<mpz_class, 7> p;
  constexpr std::array<std::string_view, 7> names = {"genesis()",           "epochLength()",       "submissionGrace()",
                                                     "tableSize()",         "minDifficultyFloor()", "targetSubmissions()",
                                                     "feeBps()"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto v = callU(miningAddr, names[i]);
    if (!v) return std::unexpected(v.error());
    p[i] = *v;
  }
  auto tag = platform::envVar("CAIRN_BLOCK_TAG");
  std::lock_guard lock(stateMu);
  genesis = low64(p[0]);
  epochLength = low64(p[1]);
  submissionGrace = low64(p[2]);
  tableSize = static_cast<std::uint32_t>(low64(p[3]));
  minDifficultyFloor = p[4];
  targetSubmissions = low64(p[5]);
  feeBps = low64(p[6]);
  useFinalized = !(testMode && tag == "latest");
  if (epochLength == 0 || tableSize == 0) return fail("合约参数异常");
  return {};
}

void chainInit() {
  for (;;) {
    auto ok = loadChainInfo();
    if (ok) break;
    std::string shown = logCut(ok.error().text);
    {
      std::lock_guard lock(stateMu);
      chainErr = shown;
    }
    if (isFinalBindingErr(ok.error().text)) {
      logf("%s", shown);
      // Stopped for good: the console keeps running and shows chainErr.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    logf("连接 BNB Chain 失败：%v（10 秒后重试；国内网络可在同目录建 proxy.txt 写代理地址）", shown);
    std::this_thread::sleep_for(retryEvery);
  }
  {
    std::lock_guard lock(stateMu);
    chainErr.clear();
  }
  logf("已连接 BNB Chain：QuarryPit %s，每轮 %d 秒，宽限 %d 秒，表大小 %d，挖矿手续费 %.0f%%", checksum(miningAddr),
       epochLength, submissionGrace, tableSize, static_cast<double>(feeBps) / 100.0);
}

}  // namespace cairn

#include "kills.hpp"

#include <fmt/format.h>

#include <thread>

#include "app/messages_zh.hpp"
#include "file_checks.hpp"

namespace cairn::soak {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const char* const receiptQuery = "eth_getTransactionReceipt";
constexpr auto minedReceiptLimit = 120s;
constexpr auto randomMomentMax = 20s;

/// Whether the rig's latest request, at any of its endpoints, was a receipt query of the last
/// two seconds.
bool waitingForReceipt(Rig& rig) {
  std::optional<testing::ProxyCall> latest;
  for (const auto& proxy : rig.proxies()) {
    const std::size_t n = proxy->count();
    if (n == 0) continue;
    auto last = proxy->callsFrom(n - 1);
    if (!last.empty() && (!latest || last.back().at > latest->at)) latest = last.back();
  }
  return latest && latest->method == receiptQuery && std::chrono::steady_clock::now() - latest->at < 2s;
}

/// The kill of one rig: when, and what it was waiting for.
struct Killed {
  bool inReceiptWait = false;
  std::string tx;      ///< the transaction whose receipt it waited for
  bool mined = false;  ///< which the chain had mined
};

/// Answers the rig's receipt queries with "not mined yet" until it asks for a transaction the
/// chain has mined: it then waits for a receipt that exists, and is killed there. When no such
/// query comes within the limit (its transaction may be one the chain lost), it is killed all
/// the same, in a receipt wait if it is asking for one.
Killed killInReceiptWait(Rig& rig, const testing::DevnetChain& chain) {
  const auto& proxies = rig.proxies();
  std::vector<std::size_t> next;
  for (const auto& proxy : proxies) {
    next.push_back(proxy->count());
    proxy->always(receiptQuery, testing::nullResult());
  }
  Killed k;
  for (auto end = std::chrono::steady_clock::now() + minedReceiptLimit;
       !k.mined && std::chrono::steady_clock::now() < end;) {
    for (std::size_t i = 0; i < proxies.size() && !k.mined; ++i) {
      auto calls = proxies[i]->callsFrom(next[i]);
      next[i] += calls.size();
      for (const auto& c : calls) {
        if (c.method != receiptQuery || !c.params.is_array() || c.params.empty()) continue;
        k.tx = c.params[0].get<std::string>();
        auto receipt = chain.ask(receiptQuery, json::array({k.tx}));
        k.mined = receipt && receipt->is_object();
        if (k.mined) break;
      }
    }
    if (!k.mined) std::this_thread::sleep_for(200ms);
  }
  k.inReceiptWait = k.mined || waitingForReceipt(rig);
  rig.kill();
  for (const auto& proxy : proxies) proxy->clearFaults();
  if (!k.inReceiptWait) k.tx.clear();
  return k;
}

/// Starts the rig's next life on its folder and presses start, as its user would after a crash.
/// Its devices' self-test takes minutes on a busy processor: the lane goes on meanwhile.
json restart(Rig& rig, KillEnv& env) {
  rig.start(env.program);
  json event = {{"rig", rig.setup().name}, {"life", rig.life()}};
  // The key comes back from keys.dat: the program says so once it has read it.
  const std::string wallet = fmt::format(zh::walletLoaded, env.wallet.checksummed());
  bool keyLoaded = false;
  for (int i = 0; i < 300 && !keyLoaded; ++i) {
    keyLoaded = rig.output().find(wallet) != std::string::npos;
    if (!keyLoaded) std::this_thread::sleep_for(200ms);
  }
  event["keyLoaded"] = keyLoaded;
  event["startPressed"] = rig.pressStart(300s);
  return event;
}

}  // namespace

bool killAndRestart(Rig& rig, Step step, KillEnv& env, std::mt19937_64& rng) {
  const double begin = env.log.now();
  const int life = rig.life();
  Killed k;
  if (step == Step::killInReceiptWait) {
    k = killInReceiptWait(rig, env.chain);
  } else {
    std::uniform_int_distribution<long> ms(0, std::chrono::milliseconds(randomMomentMax).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(ms(rng)));
    k.inReceiptWait = waitingForReceipt(rig);
    rig.kill();
  }
  const double killedAt = env.log.now();
  env.log.add("kills", {{"rig", rig.setup().name},
                        {"life", life},
                        {"t", killedAt},
                        {"kind", stepName(step)},
                        {"inReceiptWait", k.inReceiptWait},
                        {"tx", k.tx},
                        {"txMined", k.mined},
                        {"files", checkFiles(rig, env.wallet, env.settings)}});

  (void)env.chainFaults.seedClaimable(2);
  json restarted = restart(rig, env);
  env.log.add("restarts", restarted);
  env.log.add("faults", {{"kind", stepName(step)},
                         {"target", rig.setup().name},
                         {"begin", begin},
                         {"end", env.log.now()},
                         {"killedAt", killedAt},
                         {"injected", step == Step::killAtRandom || k.inReceiptWait}});
  return step == Step::killAtRandom || k.inReceiptWait;
}

}  // namespace cairn::soak

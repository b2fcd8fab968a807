#pragma once
// The rewards subsystem wired as the entry sequence wires it, on a client of the test's
// chain, with a wallet loaded and a clock the test moves by hand.

#include <chrono>
#include <memory>
#include <string>

#include "app/queues.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"
#include "chain/keys.hpp"
#include "rewards/rewards.hpp"
#include "scripted_node.hpp"
#include "test_room.hpp"

namespace cairn::testing {

struct RewardRig {
  TestRoom room;
  RpcClient rpc;
  ChainParams params;
  Session session;
  SettingsStore settings{room.files, room.log};
  Sender sender{rpc, room.log};
  RewardState rewards;
  WakeSignal wake;
  std::chrono::steady_clock::time_point clock{std::chrono::hours(24 * 365)};
  RewardEnv env{rpc, params, session, settings, sender, room.log, rewards, wake, [this] { return clock; }};
  WalletId wallet;

  /// A rig on these endpoints whose wallet is the key's (64 hex digits).
  RewardRig(const std::string& name, const std::vector<std::string>& urls, ChainParams chain,
            const std::string& keyHex)
      : room(name), rpc(endpointsConfig(urls)), params(chain) {
    session.onWalletSwitch([this](const std::optional<WalletId>& w) {
      rewards.onWalletSwitch(w);
      (void)wake.signal();
    });
    sender.setChainId(params.chainId);
    wallet = *sender.setSenderKey(*parsePrivKey(keyHex));
    session.switchWallet(wallet);
  }

  /// The log lines since the last call, without their time stamps.
  std::vector<std::string> logs() {
    std::vector<std::string> out;
    for (const auto& l : room.takeLogs()) out.push_back(withoutTime(l));
    return out;
  }
  /// The lines of cairnrig-log.txt without their time stamps.
  [[nodiscard]] std::vector<std::string> records() const;
};

}  // namespace cairn::testing

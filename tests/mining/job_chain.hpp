#pragma once
// A fake chain whose mining contract has started and opened one epoch, and
// whose jobHeader view answers what the test asks.

#include "base/hex.hpp"
#include "cairnrig/program.hpp"
#include "chain/abi.hpp"
#include "chain/contracts.hpp"
#include "fake_chain.hpp"
#include "mining/job_loop.hpp"

namespace cairn::testing {

inline constexpr Address wallet = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266"_address;
inline constexpr Address otherWallet = "0x70997970c51812dc3a010c7d01b50e0d17dc79c8"_address;
/// The two wallets as the session publishes them: the first and the second key switch.
inline const WalletId walletLoaded{wallet, 1};
inline const WalletId otherLoaded{otherWallet, 2};

struct EpochScript {
  std::uint64_t epoch = 5;
  Hash32 challenge = u64(0xc0ffee);
  mpz_class minDiff = 1000;
  mpz_class reward = mpz_class("3000000000000000000", 10);
};

/// The chain parameters a connected miner has.
inline ChainParams connected(bool finalized) {
  ChainParams p;
  p.chainId = 56;
  p.genesis = 1700000000;
  p.epochLength = 3600;
  p.useFinalized = finalized;
  return p;
}

/// Answers started(), lastOpenedEpoch() and epochState() for the epoch; jobHeader
/// answers the contract's message for `wallet` as computed for the epoch.
inline void openIn(FakeChain& chain, const EpochScript& e, const Address& forWallet = wallet) {
  chain.answer("started()", result(wordResult(u64(1))));
  chain.answer("lastOpenedEpoch()", result(wordResult(u64(e.epoch))));
  Bytes state;
  for (const Hash32& w : {e.challenge, toWord(e.minDiff), toWord(0), u64(2), toWord(e.reward)})
    state.insert(state.end(), w.begin(), w.end());
  chain.answer("epochState(uint256)", result("0x" + toHex(state)));
  chain.answer("jobHeader(uint256,address,uint16,uint256)",
               result(wordResult(jobHeader(56, miningAddr, e.epoch, forWallet, 0, e.minDiff, e.challenge))));
}

/// A chain with one open epoch, the only endpoint of a connected miner whose wallet is
/// `wallet` and whose mining is switched off. The chain's answers can be changed while it is served.
/// The miner is the program as makeProgram assembles it; `env` is its job loop without the epoch
/// opening hook, so that a test sees the poll alone (epoch_open_test covers the opener).
struct ServedChain {
  FakeChain chain;
  ScriptedNode node;
  TestRoom room{"job"};
  std::unique_ptr<Program> program;
  RpcClient& rpc;
  ChainParams& params;
  Session& session;
  MiningState& mining;
  JobLoopEnv env;

  explicit ServedChain(const EpochScript& e = {}, bool finalized = true)
      : node((openIn(chain, e), chain.script())),
        program(makeProgram({.files = room.files, .log = room.log, .rpc = endpointsConfig({node.url()})})),
        rpc(program->rpc),
        params(program->chain),
        session(program->session),
        mining(program->mining),
        env{.rpc = rpc, .chain = params, .session = session, .log = room.log, .mining = mining} {
    program->bindChain(connected(finalized));
    session.switchWallet(walletLoaded);
  }
};

}  // namespace cairn::testing

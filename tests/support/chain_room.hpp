#pragma once
// What the chain code works with, pointed at one local chain in test mode as CAIRN_RPC does: a
// test room for its files and log, a session, and the client.

#include <cstdlib>

#include "app/session.hpp"
#include "chain/rpc.hpp"
#include "chain/rpc_setup.hpp"
#include "devnet_chain.hpp"
#include "test_room.hpp"

namespace cairn::testing {

struct ChainRoom {
  explicit ChainRoom(const DevnetChain& chain) : room("devnet"), rpc(testModeConfig(chain, room)) {}
  static RpcConfig testModeConfig(const DevnetChain& chain, TestRoom& room) {
    setenv("CAIRN_RPC", chain.url().c_str(), 1);
    RpcConfig config = setupRPC(room.files, room.log);
    unsetenv("CAIRN_RPC");
    return config;
  }
  TestRoom room;
  Session session;
  RpcClient rpc;
};

}  // namespace cairn::testing

#pragma once
// Where the JSON-RPC client sends its requests: the built-in endpoints, rpc.txt, proxy.txt and
// CAIRN_RPC.

#include "app/files.hpp"
#include "app/log.hpp"
#include "chain/rpc.hpp"

namespace cairn {

/// The endpoint list and proxy from the built-ins, rpc.txt, proxy.txt and CAIRN_RPC,
/// logging what the files chose.
[[nodiscard]] RpcConfig setupRPC(const Files& files, Log& log);

}  // namespace cairn

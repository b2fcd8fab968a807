#pragma once
// Chain access: JSON-RPC with endpoint fail-over, the contract interface and
// its word encoding, the chain binding check, and keys and addresses.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/address.hpp"
#include "app/bytes.hpp"
#include "app/clock.hpp"
#include "app/files.hpp"
#include "app/log.hpp"
#include "app/result.hpp"
#include "app/session.hpp"
#include "app/thread_safety.hpp"
#include "chain/abi.hpp"
#include "chain/binding.hpp"
#include "chain/contracts.hpp"
#include "chain/http_client.hpp"
#include "chain/keys.hpp"
#include "chain/reads.hpp"
#include "chain/rpc.hpp"
#include "chain/rpc_errors.hpp"
#include "chain/rpc_setup.hpp"
#include "chain/views.hpp"

namespace cairn {

/// Retries loadChainInfo every 10 s of the clock, keeping the session's chainErr, until it
/// passes. A binding mismatch is final: then it waits for `stop` alone. None once stopped.
[[nodiscard]] std::optional<ChainParams> chainInit(RpcClient& rpc, Session& session, Log& log, Clock& clock,
                                                   const std::stop_token& stop);

}  // namespace cairn

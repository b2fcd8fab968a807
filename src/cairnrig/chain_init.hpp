#pragma once
// The binding check as the entry sequence runs it: chain's one attempt, again every 10 s until
// it passes, with the session's chainErr and the log telling the user how it goes.

#include <optional>
#include <stop_token>

#include "app/clock.hpp"
#include "app/log.hpp"
#include "app/session.hpp"
#include "chain/binding.hpp"
#include "chain/rpc.hpp"

namespace cairn {

/// Retries loadChainInfo every 10 s of the clock, keeping the session's chainErr, until it
/// passes. A binding mismatch is final: then it waits for `stop` alone. None once stopped.
[[nodiscard]] std::optional<ChainParams> chainInit(RpcClient& rpc, Session& session, Log& log, Clock& clock,
                                                   const std::stop_token& stop);

}  // namespace cairn

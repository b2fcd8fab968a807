#pragma once
// How mining sends a transaction: through the sender's lane, or a test's own function.

#include <functional>

#include "base/result.hpp"
#include "chain/tx_send.hpp"

namespace cairn {

/// Signs, sends and waits for the receipt of one request (Sender::send, or a test's own).
using SendFn = std::function<Result<Receipt>(const TxRequest& request)>;
/// `send` of the sender.
[[nodiscard]] inline SendFn sendThrough(Sender& sender) {
  return [&sender](const TxRequest& request) { return sender.send(request); };
}

}  // namespace cairn

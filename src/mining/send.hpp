#pragma once
// How mining sends a transaction: through the sender's lane, or a test's own function.

#include <functional>

#include "base/queues.hpp"
#include "base/result.hpp"
#include "chain/tx_send.hpp"

namespace cairn {

/// Signs, sends and waits for the receipt of one request (Sender::send, or a test's own).
using SendFn = std::function<Result<Receipt>(const TxRequest& request)>;
/// `send` of the sender.
[[nodiscard]] inline SendFn sendThrough(Sender& sender) {
  return [&sender](const TxRequest& request) { return sender.send(request); };
}
/// `send` of the sender; a request refused for a gas price above the ceiling also wakes the gas
/// monitor (`gasWake`), whose pass then pauses mining on that quote at once, not up to a minute
/// later after more refusals.
[[nodiscard]] inline SendFn sendThrough(Sender& sender, WakeSignal& gasWake) {
  return [&sender, &gasWake](const TxRequest& request) {
    auto sent = sender.send(request);
    if (!sent && sent.error().kind == LaneRefusal::gasPriceHigh) (void)gasWake.signal();
    return sent;
  };
}

}  // namespace cairn

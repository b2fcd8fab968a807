/*
 * Answers a scripted node's requests from tables that a test can change while the node is running.
 * Each view is keyed by the hex of its selector, and a call is looked up by the same digits cut
 * from its data. One mutex guards the tables and the call record, but hooks run after it is
 * released.
 */
#include "fake_chain.hpp"

#include "base/hex.hpp"
#include "chain/abi.hpp"
#include "chain/contracts.hpp"

namespace cairn::testing {

std::string wordResult(const Hash32& w) {
  return "0x" + toHex(w);
}

FakeChain::FakeChain() {
  answer("token()", result(wordResult(tokenAddr.word())));
  answer("lots()", result(wordResult(lotsAddr.word())));
  for (const auto& [sig, value] : standardParams) answer(sig, result(wordResult(u64(value))));
  // Block 1000 carries time 1700000000, the standard genesis; the finalized block is 985, 256
  // seconds earlier.
  setBlock("latest", {{"number", "0x3e8"}, {"timestamp", "0x6553f100"}});
  setBlock("finalized", {{"number", "0x3d9"}, {"timestamp", "0x6553f000"}});
}

// Dropping the hook lets the latest setting win, since reply() looks at hooks first.
void FakeChain::answer(const std::string& signature, NodeReply reply) {
  std::lock_guard lock(mu_);
  std::string sel = toHex(selector(signature));
  bySelector_[sel] = std::move(reply);
  hooks_.erase(sel);
  names_[sel] = signature;
}

void FakeChain::onCall(const std::string& signature, std::function<NodeReply()> hook) {
  std::lock_guard lock(mu_);
  std::string sel = toHex(selector(signature));
  hooks_[sel] = std::move(hook);
  names_[sel] = signature;
}

void FakeChain::setChainId(const std::string& hex) {
  std::lock_guard lock(mu_);
  chainId_ = hex;
}

void FakeChain::setBlock(const std::string& tag, const nlohmann::json& block) {
  std::lock_guard lock(mu_);
  blocks_[tag] = block;
}

// The script holds a pointer to this object, which must outlive the node using it.
ScriptedNode::Script FakeChain::script() {
  return [this](const std::string& method, const nlohmann::json& params) { return reply(method, params); };
}

std::vector<FakeChain::Call> FakeChain::callsSeen() const {
  std::lock_guard lock(mu_);
  return calls_;
}

NodeReply FakeChain::reply(const std::string& method, const nlohmann::json& params) {
  // Copied out under the lock and called after it, so a hook may itself call answer() or
  // setBlock() without deadlock.
  std::function<NodeReply()> hook;
  {
    std::lock_guard lock(mu_);
    if (method == "eth_chainId") return result(chainId_);
    if (method == "eth_getBlockByNumber") {
      auto it = blocks_.find(params[0].get<std::string>());
      // A tag that was never set gives a null result, not an error.
      return result(it == blocks_.end() ? nlohmann::json() : it->second);
    }
    if (method != "eth_call") return rpcError(-32601, "the method " + method + " does not exist");
    // Skips "0x" and takes the selector's four bytes: "0x12345678..." gives "12345678".
    std::string sel = params[0]["data"].get<std::string>().substr(2, 8);
    // Recorded before the lookup, so calls that revert are seen too; an unknown selector is kept
    // as its hex digits.
    calls_.push_back({names_.count(sel) ? names_[sel] : sel, params[1]});
    if (auto h = hooks_.find(sel); h != hooks_.end()) {
      hook = h->second;
    } else {
      auto it = bySelector_.find(sel);
      return it == bySelector_.end() ? rpcError(3, "execution reverted") : it->second;
    }
  }
  return hook();
}

}  // namespace cairn::testing

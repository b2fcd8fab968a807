#pragma once
// A scripted node that plays a chain with the three contracts: chain ID, block
// headers, and eth_call answers chosen by function signature.

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "scripted_node.hpp"

namespace cairn::testing {

/// The word of an eth_call result, as the node sends it.
std::string wordResult(const Hash32& w);

class FakeChain {
 public:
  /// A chain with ID 56 whose mining contract names the built-in token and ledger
  /// and has the parameters of `standardParams`.
  FakeChain();

  /// Sets the answer to a view of the mining contract, by signature.
  void answer(const std::string& signature, NodeReply reply);
  /// Computes the answer to a view at the moment it is called, outside the chain's lock,
  /// so the hook may act on the program meanwhile (replaces `answer` for that view).
  void onCall(const std::string& signature, std::function<NodeReply()> hook);
  void setChainId(const std::string& hex);
  void setBlock(const std::string& tag, const nlohmann::json& block);

  [[nodiscard]] ScriptedNode::Script script();
  /// The signatures of the eth_calls made so far, with their block parameter.
  struct Call {
    std::string signature;
    nlohmann::json block;
  };
  [[nodiscard]] std::vector<Call> callsSeen() const;

 private:
  NodeReply reply(const std::string& method, const nlohmann::json& params);
  mutable std::mutex mu_;  // the node's threads answer while the test changes answers
  std::string chainId_ = "0x38";
  std::map<std::string, NodeReply> bySelector_;
  std::map<std::string, std::function<NodeReply()>> hooks_;
  std::map<std::string, std::string> names_;
  std::map<std::string, nlohmann::json> blocks_;
  std::vector<Call> calls_;
};

/// genesis 1700000000, epochLength 3600, submissionGrace 600, tableSize 1024,
/// minDifficultyFloor 1000, targetSubmissions 50, feeBps 500.
inline const std::map<std::string, std::uint64_t> standardParams = {
    {"genesis()", 1700000000}, {"epochLength()", 3600},        {"submissionGrace()", 600},
    {"tableSize()", 1024},     {"minDifficultyFloor()", 1000}, {"targetSubmissions()", 50},
    {"feeBps()", 500}};

}  // namespace cairn::testing

/*
 * Drives a local chain through the shell scripts of the devnet folder and talks to it with one
 * direct client. The up script leaves a JSON description, and the constructor takes the client's
 * URL from it; requests, block times and mining then go through that client, while restart and
 * seed run scripts on the same file.
 */
#include "devnet_chain.hpp"

#include <cstdlib>
#include <fstream>

#include "base/fmt_types.hpp"
#include "chain/reads.hpp"
#include "scripted_node.hpp"

namespace cairn::testing {

namespace {
// The shell splits the command into words, so one string can carry several options. Standard
// output is dropped, but errors still show.
int inDevnet(const std::string& command) {
  return std::system(("cd " CAIRN_DEVNET_DIR " && " + command + " > /dev/null").c_str());
}
}  // namespace

DevnetChain::DevnetChain(int port, const std::string& options)
    : out_("out/chain-" + std::to_string(port) + ".json") {
  // A chain an interrupted run left on the port would keep this one from starting.
  if (std::ifstream(CAIRN_DEVNET_DIR "/" + out_)) (void)inDevnet("./down --out " + out_);
  started_ = inDevnet("./up --port " + std::to_string(port) + " --out " + out_ + " " + options) == 0;
  // After a failed start direct_ stays null, so started() must be checked before any request.
  if (!started_) return;
  readDescription();
  url_ = desc_.at("rpcUrl");
  direct_ = std::make_unique<RpcClient>(endpointsConfig({url_}));
}

void DevnetChain::readDescription() {
  std::ifstream in(CAIRN_DEVNET_DIR "/" + out_);
  desc_ = nlohmann::json::parse(in);
}

DevnetChain::~DevnetChain() {
  if (started_) (void)inDevnet("./down --out " + out_);
}

// An empty answer is read as JSON null, because parsing an empty text would throw.
Result<nlohmann::json> DevnetChain::ask(std::string_view method, const nlohmann::json& params) const {
  auto raw = direct_->rpcOnce(url_, method, params);
  if (!raw) return std::unexpected(raw.error());
  return nlohmann::json::parse(raw->empty() ? "null" : *raw);
}

std::uint64_t DevnetChain::now() const {
  auto block = getBlock(*direct_, "latest");
  return block ? block->time : 0;
}

// The time stamp applies to the next block mined, so it has to be set first.
void DevnetChain::mineAt(std::uint64_t timestamp) const {
  (void)ask("evm_setNextBlockTimestamp", nlohmann::json::array({timestamp}));
  (void)ask("evm_mine", nlohmann::json::array());
}

bool DevnetChain::restart(int pauseSeconds) {
  const bool back = inDevnet("./restart --out " + out_ + " --pause " + std::to_string(pauseSeconds)) == 0;
  readDescription();  // the new process's pid
  return back;
}

bool DevnetChain::seed(const std::string& epochs, bool ready) const {
  return inDevnet("./seed --out " + out_ + " --epochs " + epochs + (ready ? " --ready" : "")) == 0;
}

}  // namespace cairn::testing

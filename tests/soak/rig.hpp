#pragma once
// One rig of a soak: the real program in a folder of its own, behind fault proxies of its own (one
// per endpoint it is given, each leading to the chain) that outlive each of its lives, driven
// through its console as a user would.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fault_proxy.hpp"
#include "program_run.hpp"

namespace cairn::soak {

struct RigSetup {
  std::string name;        ///< "A", "B"
  int devices = 1;         ///< PoCL processor devices, each one thread
  std::string dir;         ///< CAIRN_DIR: its files, and the output of each life
  std::string configHome;  ///< XDG_CONFIG_HOME: where the user's sealing key lives
  std::string chainUrl;    ///< the node its proxy forwards to
  std::string difficulty;  ///< CAIRN_TEST_DIFFICULTY
  int endpoints = 2;       ///< CAIRN_RPC lists this many, each a fault proxy of its own
};

/// A console answer; status 0 when none came.
struct ConsoleAnswer {
  int status = 0;
  std::string body;
};

/// The settings a rig mines with; config.json must hold them after every kill.
struct RigSettings {
  int proofsPerEpoch = 20;  ///< the cap (5 × this per epoch) never stops a soak's workers
  int duty = 100;
  bool autoClaim = true;
  double claimEveryHours = 1;  ///< the shortest the console allows
  /// The gas price ceiling: nothing signed above it, mining paused while the quote is above it.
  /// The program's default, given explicitly so that the checker judges by the ceiling in force.
  double maxGasPriceGwei = 10;
};

/// Starting, killing and asking one program. Its methods may be called from several threads:
/// the lane that kills and restarts it, and the sampler that reads it.
class Rig {
 public:
  explicit Rig(RigSetup setup);

  [[nodiscard]] const RigSetup& setup() const { return setup_; }
  /// Its endpoints' proxies, in the order CAIRN_RPC lists them.
  [[nodiscard]] const std::vector<std::unique_ptr<testing::FaultProxy>>& proxies() const { return proxies_; }
  /// The proxy of the endpoint it reads from now: the one whose latest request other than a
  /// broadcast (which goes to every endpoint) came last. The first while it has sent none.
  [[nodiscard]] testing::FaultProxy& activeProxy();
  /// Every proxy's requests since the run began, oldest first, each with its endpoint's index.
  [[nodiscard]] std::vector<std::pair<std::size_t, testing::ProxyCall>> calls() const;
  /// A file of its folder.
  [[nodiscard]] std::string file(const std::string& name) const { return setup_.dir + "/" + name; }

  /// Starts its next life; the output goes to output-<life>.txt in its folder.
  void start(const std::string& program);
  /// kill -9. The folder stays as the kill left it.
  void kill();
  /// SIGTERM, as a user's Ctrl-C: its exit status and the seconds it took, or no status when it
  /// ran on past `limit` (it is then killed).
  struct Stopped {
    std::optional<int> exit;
    double seconds = 0;
  };
  Stopped stop(std::chrono::seconds limit);
  /// Its miner's process id (the program's child, which mines) while alive, else -1.
  [[nodiscard]] pid_t pid();
  /// 1 for the first start.
  [[nodiscard]] int life() const;
  /// The current life's output so far.
  [[nodiscard]] std::string output() const;

  /// A POST to the console, with the header its page sends.
  ConsoleAnswer post(const std::string& path, const std::string& body);
  /// The state document's text, none while the console does not answer.
  [[nodiscard]] std::optional<std::string> stateText();

  /// Pastes the key and saves the settings, as a user does once.
  [[nodiscard]] bool setUp(const std::string& privateKey, const RigSettings& settings);
  /// Presses start until the program takes it (it refuses while it has no chain or no devices).
  [[nodiscard]] bool pressStart(std::chrono::seconds limit);
  /// Waits until every device of the rig is searching.
  [[nodiscard]] bool waitMining(std::chrono::seconds limit);

 private:
  [[nodiscard]] int consolePort() const;

  const RigSetup setup_;
  std::vector<std::unique_ptr<testing::FaultProxy>> proxies_;
  mutable std::mutex mu_;
  std::unique_ptr<testing::ProgramRun> run_;  // guarded by mu_
  int life_ = 0;                              // guarded by mu_
};

}  // namespace cairn::soak

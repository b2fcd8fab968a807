// The Linux release on a bare Debian 12: the tarball of scripts/release-linux, unpacked into a
// minimal root (debootstrap's minbase with only the OpenCL loader and PoCL, no -dev package; see
// bare-root), run there by chroot as root. The program needs only the C library's parts of that
// system, prints its banner, its console answers on loopback (the chroot shares the network),
// it binds to a local chain on this machine, imports the development key and lands a proof.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "app/messages_zh.hpp"
#include "app/version.hpp"
#include "console_state.hpp"
#include "devnet_chain.hpp"
#include "program_run.hpp"
#include "test_data.hpp"

using namespace cairn;
using namespace cairn::testing;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

/// What a command printed, and whether it exited 0.
std::pair<std::string, bool> shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {out, false};
  std::array<char, 4096> buf{};
  while (auto n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  return {out, ::pclose(pipe) == 0};
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

/// The bare root with the release copied in, /proc mounted while it lives.
class BareRoot {
 public:
  /// Empty when the root cannot be had; `why` says why.
  static std::optional<fs::path> make(std::string& why) {
    if (::geteuid() != 0) {
      why = "needs root (debootstrap and chroot)";
      return std::nullopt;
    }
    if (!shell("command -v debootstrap >/dev/null").second) {
      why = "needs debootstrap (scripts/setup installs it)";
      return std::nullopt;
    }
    auto [out, ok] = shell(quoted(CAIRN_BARE_ROOT_SCRIPT) + " 2>&1");
    if (!ok) {
      why = "the bare Debian root could not be made: " + out;
      return std::nullopt;
    }
    return fs::path(out.substr(0, out.find_last_not_of('\n') + 1));
  }
};

/// A file system of the kernel's mounted in the root while it lives: /proc (the program finds its
/// own folder through /proc/self/exe) and /sys (PoCL reads the processor's topology and memory
/// there), as on every running system. One a killed run left behind goes first.
struct KernelMount {
  KernelMount(const fs::path& root, const char* dir, const char* type) : at((root / dir).string()) {
    ::umount2(at.c_str(), MNT_DETACH);
    mounted = ::mount(type, at.c_str(), type, MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
  }
  ~KernelMount() {
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
  KernelMount(const KernelMount&) = delete;
  KernelMount& operator=(const KernelMount&) = delete;
  std::string at;
  bool mounted = false;
};

/// POSTs a console action as the page sends it.
httplib::Result post(httplib::Client& console, const std::string& path, const std::string& body) {
  return console.Post(path, {{"X-LS", "1"}}, body, "application/json");
}

/// The state document once `done` holds of it, polled until `limit`; null when it never did.
nlohmann::json stateWhen(httplib::Client& console, const std::function<bool(const nlohmann::json&)>& done,
                         std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    auto state = consoleStateWithin(console, 10s);
    if (state.is_object() && done(state)) return state;
    std::this_thread::sleep_for(500ms);
  }
  return nullptr;
}

TEST(LinuxRelease, RunsOnABareDebianAndLandsAProof) {
  std::string why;
  auto root = BareRoot::make(why);
  if (!root) GTEST_SKIP() << "the bare Debian root: " << why;

  // The release as a user unpacks it, in a folder whose path holds spaces and Chinese characters.
  const fs::path inRoot = "/opt/cairn rig 发布";
  const fs::path folder = *root / inRoot.relative_path();
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string top = fmt::format("cairnrig-{}-linux-x64", CAIRN_VERSION_TEXT);
  fs::copy(fs::path(CAIRN_RELEASE_UNPACKED) / top, folder / top, fs::copy_options::recursive);
  const std::string program = (inRoot / top / "cairnrig").string();
  // A user's first run: no kernels that PoCL compiled before, no key of an earlier run.
  fs::remove_all(*root / "root/.cache/pocl");
  fs::remove_all(*root / "root/.config/cairnrig");
  const KernelMount proc(*root, "proc", "proc"), sys(*root, "sys", "sysfs");
  ASSERT_TRUE(proc.mounted && sys.mounted) << "mount proc and sysfs in " << *root;

  // Only the C library's parts come from the system: no -dev package, nothing else needed.
  auto [ldd, lddOk] = shell("chroot " + quoted(root->string()) + " ldd " + quoted(program) + " 2>&1");
  ASSERT_TRUE(lddOk) << ldd;
  std::set<std::string> libraries;
  for (std::istringstream lines(ldd); std::getline(lines, ldd);)
    if (auto name = ldd.substr(ldd.find_first_not_of(" \t")); !name.empty())
      libraries.insert(name.substr(0, name.find(' ')));
  EXPECT_EQ(libraries, (std::set<std::string>{"linux-vdso.so.1", "libm.so.6", "libc.so.6",
                                              "/lib64/ld-linux-x86-64.so.2"}));

  DevnetChain chain(18641,
                    "--epochLength 3600 --submissionGrace 30 --tableSize 65536 --minDifficultyFloor 1000");
  ASSERT_TRUE(chain.started());
  const fs::path launcher = fs::path(CAIRN_BUILD_DIR) / "cairnrig-in-bare-root";
  std::ofstream(launcher) << "#!/bin/sh\nexec chroot " << quoted(root->string()) << " " << quoted(program)
                          << "\n";
  fs::permissions(launcher, fs::perms::owner_all);

  const auto started = std::chrono::steady_clock::now();
  ProgramRun p(launcher.string(), {{"CAIRN_RPC", chain.url()},
                                   {"CAIRN_TEST_DIFFICULTY", "1000"},
                                   {"CAIRN_CL_DEVICE_TYPE", "cpu"},
                                   {"HOME", "/root"}});
  const std::string out = p.readLines(2, 60s);
  EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1) + 1),
            fmt::format(zh::banner, CAIRN_VERSION_TEXT) + fmt::format(zh::consoleAddress, p.consolePort()));

  httplib::Client console("127.0.0.1", p.consolePort());
  auto bound = stateWhen(
      console,
      [](const nlohmann::json& s) { return s.value("tableSize", 0) > 0 && !s.at("workers").empty(); }, 300s);
  ASSERT_TRUE(bound.is_object()) << p.readLines(1000, 0s);
  EXPECT_EQ(bound.at("version"), CAIRN_VERSION_TEXT);

  const auto dev = devAccount();
  auto imported = post(console, "/api/key", nlohmann::json{{"key", dev.at("privateKey")}}.dump());
  ASSERT_TRUE(imported);
  ASSERT_EQ(imported->status, 200) << imported->body;
  EXPECT_EQ(consoleStateWithin(console, 10s).at("addr"), dev.at("address"));
  EXPECT_TRUE(fs::exists(folder / top / "keys.dat"));  // beside the program, in the bare root

  auto start = post(console, "/api/start", "");
  ASSERT_TRUE(start);
  ASSERT_EQ(start->status, 200) << start->body;
  // The worker's start-up self-test on PoCL first, then a proof within seconds.
  auto landed = stateWhen(
      console, [](const nlohmann::json& s) { return s.value("accepted", 0) >= 1; }, 900s);
  ASSERT_TRUE(landed.is_object()) << p.readLines(1000, 0s);
  std::cout
      << "linux_bare: the first proof landed "
      << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()
      << " s after the program started\n";

  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExitFor(30s), 0);
  EXPECT_NE(p.readUntil(std::string(zh::exited), 5s).find(zh::exited), std::string::npos);
}

}  // namespace

#include "tx_test_support.hpp"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace cairn {

using json = nlohmann::json;

json readReference(const std::string& name) {
  std::ifstream in(std::string(CAIRN_REFERENCE_DIR) + "/" + name);
  return json::parse(in);
}

std::string devKeyHex() {
  return readReference("ethereum-vectors.json").at("devAccount").at("privateKey");
}
std::string devAddress() {
  return readReference("ethereum-vectors.json").at("devAccount").at("address");
}

std::vector<json> decodeWithEthers(const std::vector<std::string>& raws) {
  char path[] = "/tmp/cairn-raw-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  ::close(fd);
  {
    std::ofstream out(path);
    for (const auto& r : raws) out << r << "\n";
  }
  std::string cmd = std::string("node ") + CAIRN_SOURCE_DIR + "/tests/chain/decode_tx.cjs " +
                    CAIRN_SOURCE_DIR + "/devnet < " + path;
  std::vector<json> decoded;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) decoded.push_back(json::parse(line));
  }
  std::remove(path);
  return decoded;
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::vector<Bytes> decodeFlatList(const Bytes& raw) {
  auto lengthAt = [&](std::size_t& at, std::uint8_t base) {
    std::uint8_t b = raw.at(at++);
    if (b < base + 56) return static_cast<std::size_t>(b - base);
    std::size_t len = 0;
    for (int k = b - base - 55; k > 0; --k) len = len * 256 + raw.at(at++);
    return len;
  };
  std::size_t at = 0;
  std::size_t end = lengthAt(at, 0xc0) + at;
  std::vector<Bytes> items;
  while (at < end) {
    if (raw.at(at) < 0x80) {
      items.push_back({raw.at(at++)});
      continue;
    }
    std::size_t len = lengthAt(at, 0x80);
    items.emplace_back(raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + len));
    at += len;
  }
  if (at != raw.size()) return {};
  return items;
}

std::uint64_t rawNonce(const std::string& rawHex) {
  auto items = decodeFlatList(hexToBytes(rawHex));
  return items.empty() ? ~std::uint64_t{0} : fromBigEndian(items[0]).get_ui();
}

ScriptedNode::ScriptedNode(int port, Handler handler)
    : url_("http://127.0.0.1:" + std::to_string(port)),
      handler_(std::move(handler)),
      server_(std::make_unique<httplib::Server>()) {
  server_->Post("/", [this](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body);
    json answer;
    {
      std::lock_guard lock(mu_);
      calls_.emplace_back(body.at("method"), body.at("params"));
      answer = handler_(body.at("method"), body.at("params"));
    }
    answer["jsonrpc"] = "2.0";
    answer["id"] = body.at("id");
    res.set_content(answer.dump(), "application/json");
  });
  if (!server_->bind_to_port("127.0.0.1", port))
    throw std::runtime_error("port taken: " + std::to_string(port));
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedNode::~ScriptedNode() {
  server_->stop();
  thread_.join();
}

std::vector<std::string> ScriptedNode::calls() {
  std::lock_guard lock(mu_);
  std::vector<std::string> methods;
  for (const auto& c : calls_) methods.push_back(c.first);
  return methods;
}

std::size_t ScriptedNode::count(const std::string& method) {
  return paramsOf(method).size();
}

std::vector<json> ScriptedNode::paramsOf(const std::string& method) {
  std::lock_guard lock(mu_);
  std::vector<json> out;
  for (const auto& c : calls_)
    if (c.first == method) out.push_back(c.second);
  return out;
}

std::vector<std::uint64_t> sentNonces(ScriptedNode& node) {
  std::vector<std::uint64_t> out;
  for (const auto& p : node.paramsOf("eth_sendRawTransaction")) out.push_back(rawNonce(p.at(0)));
  return out;
}

std::vector<std::string> sentHashes(ScriptedNode& node) {
  std::vector<std::string> out;
  for (const auto& p : node.paramsOf("eth_sendRawTransaction"))
    out.push_back("0x" + toHex(keccak(hexToBytes(p.at(0).get<std::string>()))));
  return out;
}

json nodeError(std::int64_t code, const std::string& message) {
  return {{"error", {{"code", code}, {"message", message}}}};
}

}  // namespace cairn

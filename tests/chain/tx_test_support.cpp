/*
 * Helpers for transaction tests: they supply a development key, send through a real sender, and
 * read back what a scripted node received. Raw transactions are picked out of the node's recorded
 * calls, then reduced to nonces or hashes, with a small list decoder doing the parsing locally and
 * a Node script giving a second decoding. The sender wrapper needs its setup call, which also
 * loads the key, before anything is sent.
 */
#include "tx_test_support.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "base/hex.hpp"
#include "base/keccak.hpp"

namespace cairn {

using Json = nlohmann::json;

std::string devKeyHex() {
  return cairn::testing::devAccount().at("privateKey");
}
Address devAddress() {
  // A broken fixture fails the calling test through the throw.
  return Address::parse(cairn::testing::devAccount().at("address").get<std::string>()).value();
}

std::vector<Json> decodeWithEthers(const std::vector<std::string>& raws) {
  char path[] = "/tmp/cairn-raw-XXXXXX";
  int fd = mkstemp(path);
  // An empty result means that no temporary file or no process could be opened, so callers should
  // check the count before indexing.
  if (fd < 0) return {};
  ::close(fd);
  {
    std::ofstream out(path);
    for (const auto& r : raws) out << r << "\n";
  }
  std::string cmd = std::string("node ") + CAIRN_SOURCE_DIR + "/tests/chain/decode_tx.cjs " +
                    CAIRN_SOURCE_DIR + "/devnet < " + path;
  std::vector<Json> decoded;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) decoded.push_back(Json::parse(line));
  }
  std::remove(path);
  return decoded;
}

// Splits one RLP list into its items without descending into nested lists. Bytes left over after
// the list give an empty result, and reading a prefix past the end throws through at().
std::vector<Bytes> decodeFlatList(const Bytes& raw) {
  auto lengthAt = [&](std::size_t& at, std::uint8_t base) {
    std::uint8_t b = raw.at(at++);
    // Short form: the prefix holds the length itself, so 0x83 with base 0x80 means 3 bytes.
    if (b < base + 56) return static_cast<std::size_t>(b - base);
    std::size_t len = 0;
    // Long form: the prefix counts the big-endian length bytes that follow. With base 0xc0, 0xf8
    // gives 248 - 192 - 55 = 1, so one more byte is read as the length.
    for (int k = b - base - 55; k > 0; --k) len = len * 256 + raw.at(at++);
    return len;
  };
  std::size_t at = 0;
  std::size_t end = lengthAt(at, 0xc0) + at;
  std::vector<Bytes> items;
  while (at < end) {
    // A byte below 0x80 is its own item and has no prefix to skip.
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
  auto items = decodeFlatList(parseHex(rawHex).value());
  // The nonce is taken from the first item; the all-ones value marks a list that did not decode.
  return items.empty() ? ~std::uint64_t{0} : fromBigEndian(items[0]).get_ui();
}

namespace {

std::vector<std::string> rawsSent(const testing::ScriptedNode& node) {
  std::vector<std::string> out;
  for (const auto& c : node.calls())
    if (c.method == "eth_sendRawTransaction") out.push_back(c.params.at(0));
  return out;
}

}  // namespace

std::vector<std::uint64_t> sentNonces(const testing::ScriptedNode& node) {
  std::vector<std::uint64_t> out;
  for (const auto& raw : rawsSent(node)) out.push_back(rawNonce(raw));
  return out;
}

// Counts identical raw text once, so a rebroadcast adds nothing, while a different signed
// transaction with the same nonce still adds an entry.
std::vector<std::uint64_t> signedNonces(const testing::ScriptedNode& node) {
  std::vector<std::uint64_t> out;
  std::set<std::string> seen;
  for (const auto& raw : rawsSent(node))
    if (seen.insert(raw).second) out.push_back(rawNonce(raw));
  return out;
}

std::vector<std::string> sentHashes(const testing::ScriptedNode& node) {
  std::vector<std::string> out;
  // The hash covers the decoded bytes, not the hex text.
  for (const auto& raw : rawsSent(node)) out.push_back("0x" + toHex(keccak(parseHex(raw).value())));
  return out;
}

void DevSender::use(const std::vector<std::string>& urls, std::optional<HttpLimits> limits, Clock& clock) {
  // The old sender was built on the old client, so it goes before that client is replaced.
  sender_.reset();
  RpcConfig config = testing::endpointsConfig(urls);
  if (limits) config.limits = *limits;
  rpc_ = std::make_unique<RpcClient>(std::move(config));
  sender_ = std::make_unique<Sender>(*rpc_, room_.log, clock);
  sender_->setChainId(56);
  load(*parsePrivKey(devKeyHex()));
}

void DevSender::load(const std::optional<PrivKey>& key) {
  // A rejected key leaves the previous wallet in place.
  if (auto loaded = sender_->setSenderKey(key)) wallet_ = loaded;
}

// Dereferences the wallet, so a key must have loaded first. Patience sets the transaction's
// deadline from now; the receipt limit is passed separately.
Result<Receipt> DevSender::send(const Address& to, const Bytes& data, std::uint64_t gasLimit,
                                std::chrono::milliseconds patience, std::chrono::milliseconds receiptLimit) {
  return sender_->send(TxRequest{*wallet_, to, data, gasLimit, TxDeadline::after(patience)}, receiptLimit);
}

std::string DevSender::records() const {
  std::ifstream in(room_.file("cairnrig-log.txt"));
  return {std::istreambuf_iterator<char>(in), {}};
}

bool DevSender::logged(std::string_view text) const {
  return std::ranges::any_of(room_.log.logLines(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

}  // namespace cairn

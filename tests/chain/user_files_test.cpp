// rpc.txt and proxy.txt as users on Windows save them: in every encoding that Notepad and the
// shells write, each file says the same; a file that is no text is named in the log and ignored.
// Built for Linux and for Windows (run under Wine).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/messages_zh.hpp"
#include "case_name.hpp"
#include "chain/rpc_setup.hpp"
#include "environment.hpp"
#include "platform/platform.hpp"
#include "test_room.hpp"

using namespace cairn;
using namespace cairn::testing;

namespace {

enum class Encoding { utf8, utf8Mark, utf16le, utf16be, utf16leNoMark };

/// TEXT (UTF-8, characters of the Basic Multilingual Plane) in the encoding, with its mark.
std::string encoded(const std::string& text, Encoding encoding) {
  if (encoding == Encoding::utf8) return text;
  if (encoding == Encoding::utf8Mark) return "\xEF\xBB\xBF" + text;
  std::u32string chars;
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    char32_t c = n == 1 ? lead : lead & (n == 2 ? 0x1F : 0x0F);
    for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    chars.push_back(c);
    i += n;
  }
  bool big = encoding == Encoding::utf16be;
  std::string out = encoding == Encoding::utf16leNoMark ? "" : big ? "\xFE\xFF" : "\xFF\xFE";
  for (char32_t c : chars) {
    auto hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += big ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

struct FileCase {
  std::string name;
  const char* file;  // rpc.txt or proxy.txt
  std::string bytes;
  bool readable;  // else ignored with the log's word
};

// The rpc.txt of every case: two endpoints between a Chinese comment and a blank line, CRLF;
// proxy.txt holds one line of ASCII.
const std::string rpcText = "# 我的节点\r\nhttp://127.0.0.1:8545\r\n\r\n  https://node.example/rpc  \r\n";
const std::string proxyText = "127.0.0.1:7890\r\n";

/// TEXT with a mark after its first line end, as when two files are joined, and one in front.
std::string withStrayMarks(std::string text) {
  auto end = text.find('\n');
  text.insert(end == std::string::npos ? 0 : end + 1, "\xEF\xBB\xBF");
  return "\xEF\xBB\xBF" + text;
}

std::string withoutCR(const std::string& text) {
  std::string lf;
  for (char c : text)
    if (c != '\r') lf += c;
  return lf;
}

std::vector<FileCase> cases() {
  std::vector<FileCase> all;
  for (const char* file : {"rpc.txt", "proxy.txt"}) {
    const std::string& text = std::string(file) == "rpc.txt" ? rpcText : proxyText;
    const std::string utf16 = encoded(text, Encoding::utf16le);
    const std::string prefix = std::string(file) == "rpc.txt" ? "rpc-" : "proxy-";
    const FileCase fileCases[] = {
        {"utf8", file, encoded(text, Encoding::utf8), true},
        {"utf8-mark", file, encoded(text, Encoding::utf8Mark), true},
        // What Notepad's "Unicode" and `echo ... > file` of Windows PowerShell 5.1 write.
        {"utf16le-mark", file, utf16, true},
        {"utf16be-mark", file, encoded(text, Encoding::utf16be), true},
        {"utf8-marks-inside", file, withStrayMarks(text), true},
        {"utf16le-marks-inside", file, encoded(withStrayMarks(text), Encoding::utf16le), true},
        {"utf8-lf", file, withoutCR(text), true},
        // Without a mark only ASCII is unmistakable: rpc.txt's Chinese comment makes it a guess.
        {"utf16le-no-mark", file, encoded(text, Encoding::utf16leNoMark), text == proxyText},
        {"gbk", file, "\xC4\xE3\xBA\xC3\r\n" + text, false},
        {"utf16-cut", file, utf16.substr(0, utf16.size() - 1), false},
    };
    for (auto c : fileCases) {
      c.name = prefix + c.name;
      all.push_back(c);
    }
  }
  return all;
}

void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.name;
}

class UserFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(UserFile, SaysTheSameInEveryEncoding) {
  const auto& c = GetParam();
  TestRoom room(c.name);
  ASSERT_TRUE(platform::writeFile(room.file(c.file), c.bytes, 0644));
  unsetEnv("CAIRN_RPC");
  RpcConfig config = setupRPC(room.files, room.log);
  std::vector<std::string> logs;
  for (const auto& l : room.takeLogs()) logs.push_back(withoutTime(l));

  const bool rpc = std::string(c.file) == "rpc.txt";
  std::vector<std::string> wantLogs{fmt::format(zh::userFileNotText, c.file)};
  if (c.readable)
    wantLogs = {rpc ? fmt::format(zh::usingRpcFile, 2)
                    : fmt::format(zh::usingProxy, "http://127.0.0.1:7890")};
  EXPECT_EQ(logs, wantLogs);
  std::vector<std::string> first(config.endpoints.begin(), config.endpoints.begin() + 2);
  if (rpc && c.readable) {
    EXPECT_EQ(config.endpoints.size(), 8u);
    EXPECT_EQ(first, (std::vector<std::string>{"http://127.0.0.1:8545", "https://node.example/rpc"}));
  } else {
    EXPECT_EQ(config.endpoints.size(), 6u);  // the built-ins alone
  }
  EXPECT_EQ(config.proxy,
            !rpc && c.readable ? std::optional<std::string>("http://127.0.0.1:7890") : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Encodings, UserFile, ::testing::ValuesIn(cases()), CaseName());

}  // namespace

#include "base/fmt_types.hpp"

#include <gtest/gtest.h>

#include "app/messages_zh.hpp"

using namespace cairn;
using namespace std::chrono_literals;

TEST(FmtTypes, PrintsTheProgramsValuesItsOwnWay) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {fmt::format("{} {} {} {}", 5s, 80s, 160s, 3725s), "5s 1m20s 2m40s 1h2m5s"},
      {fmt::format("{}", 0s), "0s"},
      {fmt::format("{}", -90s), "-1m30s"},
      // Rounded down to whole seconds, as formatDuration counts them.
      {fmt::format("{} {}", 2500ms, 2min), "2s 2m"},
      {fmt::format("{}", std::vector<std::uint64_t>{12, 13, 14}), "[12 13 14]"},
      {fmt::format("{}", std::vector<std::uint64_t>{}), "[]"},
      {fmt::format("{}", mpz_class("123456789012345678901234567890")), "123456789012345678901234567890"},
      {fmt::format("{}", mpz_class("-42")), "-42"},
      {fmt::format("{}", Error{"节点不可用"}), "节点不可用"},
      // A placeholder's width and alignment reach the text.
      {fmt::format("[{:>6}|{:<5}|{:^7}]", 80s, mpz_class(7), std::vector<std::uint64_t>{1}),
       "[ 1m20s|7    |  [1]  ]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The records of cairnrig-log.txt and the log's lines, as the checker of a run and the user read them.
TEST(FmtTypes, RecordsKeepTheirBytes) {
  struct Case {
    std::string got, want;
  };
  const std::string tx = "0x5c3ad7f6b2e1a0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5";
  const Case cases[] = {
      {fmt::format("claim epochs={} tx={} status={} gas={}", std::vector<std::uint64_t>{30, 31, 32}, tx, 1,
                   182345u),
       "claim epochs=[30 31 32] tx=" + tx + " status=1 gas=182345"},
      {fmt::format("withdraw amount={} tx={} status={} gas={}", mpz_class("196000000000000000000"), tx, 0,
                   61002u),
       "withdraw amount=196000000000000000000 tx=" + tx + " status=0 gas=61002"},
      {fmt::format("submit epoch={} nonce={} diff={} tx={} status={} gas={}", 7u,
                   std::uint64_t{18446744073709551615u}, mpz_class("1000000000000"), tx, 1, 98765u),
       "submit epoch=7 nonce=18446744073709551615 diff=1000000000000 tx=" + tx + " status=1 gas=98765"},
      {fmt::format(zh::epochOpenFailed, 7u, std::string("节点拒绝"), 160s),
       fmt::format(zh::epochOpenFailed, "7", "节点拒绝", "2m40s")},
      {fmt::format(zh::noCardFound, Error{"没有 OpenCL.dll"}),
       fmt::format(zh::noCardFound, "没有 OpenCL.dll")},
      // printf rounded halves to even on the binary value; fmt rounds the same way.
      {fmt::format("挖矿手续费 {:.0f}%，温度 {:.0f}°C，{:.1f} 秒，{:.2f} GB", 2.5, 84.5, 2.25, 1.005),
       "挖矿手续费 2%，温度 84°C，2.2 秒，1.00 GB"},
      {fmt::format("{:#x} {:#x}", std::uint64_t{255}, std::uint64_t{0}), "0xff 0x0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

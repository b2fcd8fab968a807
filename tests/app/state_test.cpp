/*
 * Checks three parts of the session layer: reading an optional difficulty text into an optional
 * big integer, stopping mining through a session and its log, and telling listeners about a wallet
 * change. The last two tests each build their own Session, and the stop test reads back the lines
 * its TestRoom's log collected. Listeners must be registered before switchWallet runs, because the
 * expected record holds both switches in full.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/constants.hpp"
#include "app/messages_zh.hpp"
#include "app/session.hpp"
#include "test_room.hpp"

using namespace cairn;
using namespace std::chrono_literals;

TEST(TestDifficulty, ParsesOnlyDecimalIntegers) {
  struct Case {
    std::optional<std::string> text;
    OptBig want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"1000", mpz_class(1000)},
      {"+7", mpz_class(7)},
      {"-3", mpz_class(-3)},
      {"340282366920938463463374607431768211457", mpz_class("340282366920938463463374607431768211457")},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
      {" 5", std::nullopt},
      {"-", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTestDifficulty(c.text), c.want) << c.text.value_or("(unset)");
}

TEST(StopAll, SwitchesMiningOffAndLogsEveryTime) {
  cairn::testing::TestRoom room("stop");
  Session session;
  session.setRunning(true);
  stopAll(session, room.log, zh::stopPressed);
  // The second call finds mining already off and must still write its line, hence the two lines
  // expected below.
  stopAll(session, room.log, zh::stopPressed);
  EXPECT_FALSE(session.running());
  auto lines = room.takeLogs();
  ASSERT_EQ(lines.size(), 2u);
  // Only the tail is compared, so whatever stands before the two spaces may vary.
  EXPECT_TRUE(lines[1].ends_with("  " + fmt::format(zh::miningStopped, zh::stopPressed)));
}

TEST(WalletSwitch, SetsTheWalletBeforeEveryListenerRunsInOrder) {
  Session session;
  std::vector<std::string> heard;
  auto shown = [](const std::optional<WalletId>& w) {
    return w ? w->address.text() + "/" + std::to_string(w->generation) : std::string("none");
  };
  session.onWalletSwitch([&](const std::optional<WalletId>& w) {
    // Reading session.wallet() inside the listener shows that the session already holds the new
    // wallet at that moment.
    heard.push_back("a:" + shown(w) + ":" + shown(session.wallet()));
  });
  session.onWalletSwitch([&](const std::optional<WalletId>& w) { heard.push_back("b:" + shown(w)); });
  constexpr Address abc = "0x0000000000000000000000000000000000000abc"_address;
  session.switchWallet(WalletId{abc, 7});
  session.switchWallet(std::nullopt);
  const std::string t = abc.text() + "/7";
  EXPECT_EQ(heard, (std::vector<std::string>{"a:" + t + ":" + t, "b:" + t, "a:none:none", "b:none"}));
}

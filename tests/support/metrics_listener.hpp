#pragma once
// A running program's listener for a monitoring host, as a test from another address sees it.

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

namespace cairn::testing {

/// The listener on host:port serves GET /metrics under a foreign Host and refuses the console's
/// routes and actions, while the console on `consolePort` still refuses that Host.
inline void expectOnlyMetricsServed(const std::string& host, int port, int consolePort) {
  const httplib::Headers fleetHost = {{"Host", "192.168.1.5:9108"}};
  httplib::Client listener(host, port);
  auto metrics = listener.Get("/metrics", fleetHost);
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  EXPECT_NE(metrics->body.find("\ncairnrig_mining_on 0\n"), std::string::npos) << metrics->body;
  auto state = listener.Get("/api/state", fleetHost);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 404);
  auto action = listener.Post("/api/stop", fleetHost, "{}", "application/json");
  ASSERT_TRUE(action);
  EXPECT_EQ(action->status, 405);
  httplib::Client console("127.0.0.1", consolePort);
  auto guarded = console.Get("/metrics", fleetHost);
  ASSERT_TRUE(guarded);
  EXPECT_EQ(guarded->status, 403) << "the console keeps its guard";
}

}  // namespace cairn::testing

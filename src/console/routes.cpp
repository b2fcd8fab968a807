// The console's routes: the ten API routes by exact path, the metrics and the page, each answering
// one request that passed the guard.

#include "console/routes.hpp"

#include <sodium.h>

#include <algorithm>

#include "app/messages_zh.hpp"
#include "console/guard.hpp"
#include "console/json_io.hpp"
#include "console/metrics.hpp"
#include "console/page.hpp"
#include "console/state.hpp"

namespace cairn {

Reply errorReply(int status, std::string_view message) {
  return {status, std::string(message) + "\n", "text/plain; charset=utf-8", false};
}

namespace {

// Sends the body as it is, without the line feed that errorReply adds.
Reply text(std::string body, int status = 200) {
  return {status, std::move(body), "text/plain; charset=utf-8", false};
}
Reply jsonReply(const nlohmann::json& value) {
  return {200, jsonText(value), "application/json", false};
}

Reply keyRoute(ConsoleEnv& env, std::string_view body) {
  KeyBody req;
  if (!readJSON(body, req)) return errorReply(400, zh::badRequest);
  auto addr = env.keys.importKey(req.key);
  // Our copy of the pasted key goes before anything else happens.
  sodium_memzero(req.key.data(), req.key.size());
  // Clearing only resets the length and may leave the characters in the buffer, which is why the
  // zeros are written first.
  req.key.clear();
  // Looked at only after the wipe, so that a key the store refused is erased as well.
  if (!addr) return errorReply(400, addr.error().text);
  return jsonReply({{"addr", *addr}});
}

Reply startRoute(ConsoleEnv& env) {
  const auto wallet = env.session.walletAddr();
  const std::string chainErr = env.session.chainErr();
  const std::string devErr = env.session.devErr();
  // Calling an empty std::function throws, so an unset one counts as no workers. Only the worker
  // count matters here, hence no epoch.
  const std::size_t workers = env.figures ? env.figures(std::nullopt).workers.size() : 0;
  // A missing chain connection is told first: without it nothing else can be checked.
  if (!chainErr.empty()) return errorReply(400, fmt::format(zh::chainUnreachable, chainErr));
  if (!wallet) return errorReply(400, zh::importKeyFirst);
  if (workers == 0) return errorReply(400, fmt::format(zh::noCardAvailable, devErr));
  // Reached only with a bound chain, a wallet and at least one worker. The flag is set before the
  // wake signal, so whoever it wakes already finds the session running.
  env.session.setRunning(true);
  env.log.logf(zh::miningStarted, wallet->checksummed(), env.settings.settings().proofsPerEpoch);
  (void)env.gasWake.signal();
  return text("ok");
}

Reply settingsRoute(ConsoleEnv& env, std::string_view body) {
  Settings s = nothingGiven;
  if (!readJSON(body, s)) return errorReply(400, zh::badRequest);
  const Settings before = env.settings.settings();
  env.settings.apply(s);
  env.settings.saveSettings();
  const Settings after = env.settings.settings();
  // A new ceiling may end or begin a pause for the gas price: the monitor reads the price again
  // at once instead of at its next pass.
  if (after.maxGasPriceGwei != before.maxGasPriceGwei) (void)env.gasWake.signal();
  if (after.metricsListen != before.metricsListen) (void)env.metricsWake.signal();
  return text("ok");
}

/// A claim or withdrawal; they need the chain's parameters, which exist once the chain is bound.
Reply rewardTxRoute(ConsoleEnv& env, Result<std::string> (*operation)(RewardEnv&)) {
  if (!env.chain.params()) return errorReply(400, fmt::format(zh::chainUnreachable, env.session.chainErr()));
  // A copy of the program's view for this request alone.
  RewardEnv renv = env.rewardTx;
  auto result = operation(renv);
  if (!result) return errorReply(400, result.error().text);
  return text(*result);
}

Reply refreshRoute(ConsoleEnv& env) {
  // Cleared before the signals, so that a woken thread does not still find the old wallet marked
  // as scanned.
  env.rewards.setScannedWallet(std::nullopt);
  (void)env.rewardWake.signal();
  (void)env.gasWake.signal();
  return text("ok");
}

// The switch takes effect at the card's next pass (at most one batch or half a second later),
// and config.json keeps it for the next start.
Reply cardRoute(ConsoleEnv& env, std::string_view body) {
  CardBody req;
  if (!readJSON(body, req) || !req.on) return errorReply(400, zh::badRequest);
  const std::vector<WorkerFigures> workers =
      env.figures ? env.figures(std::nullopt).workers : std::vector<WorkerFigures>{};
  const auto it = std::ranges::find(workers, req.card, &WorkerFigures::card);
  if (it == workers.end()) return errorReply(400, fmt::format(zh::unknownCard, req.card));
  env.settings.switchCard(req.card, *req.on);
  env.settings.saveSettings();
  if (*req.on)
    env.log.logf(zh::cardSwitchedOn, it - workers.begin(), it->name);
  else
    env.log.logf(zh::cardSwitchedOff, it - workers.begin(), it->name);
  return text("ok");
}

Reply pageRoute(std::string_view path) {
  if (path != "/") return errorReply(404, "404 page not found");
  return {200, std::string(consolePage()), "text/html; charset=utf-8", true};
}

}  // namespace

bool isRoute(std::string_view path) {
  // Exact match only. The server registers its POST handlers from the same list and reads a body
  // only for paths in it, so a new branch in route needs its entry there too.
  return std::ranges::find(routePaths, path) != routePaths.end();
}

Reply route(ConsoleEnv& env, std::string_view path, std::string_view body) {
  if (path == "/api/state") return jsonReply(stateDocument(gatherState(env)));
  if (path == "/api/key") return keyRoute(env, body);
  if (path == "/api/key/delete") {
    env.keys.deleteKey();
    return text("ok");
  }
  if (path == "/api/start") return startRoute(env);
  if (path == "/api/stop") {
    stopAll(env.session, env.log, zh::stopPressed);
    return text("ok");
  }
  if (path == "/api/settings") return settingsRoute(env, body);
  if (path == "/api/claim") return rewardTxRoute(env, doClaim);
  if (path == "/api/withdraw") return rewardTxRoute(env, doWithdraw);
  if (path == "/api/refresh") return refreshRoute(env);
  if (path == "/api/card") return cardRoute(env, body);
  if (path == "/metrics")
    return {200, metricsText(gatherState(env)), "text/plain; version=0.0.4; charset=utf-8", true};
  return pageRoute(path);
}

}  // namespace cairn

// The state document: one JSON object with everything the page shows.

#include "console/state.hpp"

#include "app/constants.hpp"
#include "app/version.hpp"
#include "base/units.hpp"

namespace cairn {

namespace {

using nlohmann::json;

/// A balance below this many wei cannot pay for many more proofs (89 to 96 at 0.05 gwei, 4 at 1 gwei).
const mpz_class bnbLowWei("5000000000000000");

std::string decimalOr(const OptBig& v, std::string_view none) {
  return v ? v->get_str(10) : std::string(none);
}
std::string tokensOr(const OptBig& v, unsigned prec) {
  return v ? fmtUnits(v, 18, prec) : "";
}

/// A card's figures, each only when known; efficiency needs both the rate and the power.
void addSensors(json& obj, const WorkerFigures& w) {
  const SensorReading& r = w.sensors;
  if (r.tempC) obj["temp"] = *r.tempC;
  if (r.memTempC) obj["memTemp"] = *r.memTempC;
  if (r.hotspotTempC) obj["hotspotTemp"] = *r.hotspotTempC;
  if (r.powerW) obj["power"] = *r.powerW;
  if (r.fanPct) obj["fan"] = *r.fanPct;
  if (r.powerW && *r.powerW > 0 && w.rate > 0) obj["efficiency"] = w.rate / *r.powerW;
  if (w.sensorsStale) obj["sensorsStale"] = true;
  if (w.dutyCap < 100) obj["dutyCap"] = w.dutyCap;
  if (w.heatStopped) obj["heatStopped"] = true;
}

json workerObjects(const std::vector<WorkerFigures>& workers, double& instRate) {
  json out = json::array();
  for (const auto& w : workers) {
    // Only a worker that is actually searching adds to the momentary rate: a rate left over
    // from before a rebuild or a pause would overstate it.
    if (w.state == WorkerState::mining) instRate += w.rate;
    json obj = {{"name", w.name}, {"status", w.status}, {"rate", w.rate},   {"epoch", w.epoch},
                {"diff", w.diff}, {"found", w.found},   {"fatal", w.fatal}, {"index", w.index}};
    if (!w.pci.empty()) obj["pci"] = w.pci;
    addSensors(obj, w);
    out.push_back(std::move(obj));
  }
  return out;
}

void addJob(json& doc, const StateInputs& in) {
  if (!in.job) return;
  const Job& job = *in.job;
  doc["epoch"] = job.epoch;
  doc["epochEnd"] = job.end;
  doc["graceEnd"] = job.end + in.submissionGrace;
  doc["minDiff"] = decimalOr(job.state.minDiff, "<nil>");
  doc["epochReward"] = job.state.reward ? fmtUnits(job.state.reward, 18, 0) : "";
  doc["submittedThisEpoch"] = in.mining.submittedThisEpoch;
}

void addGas(json& doc, const MiningFigures& m) {
  if (m.bnbBalance) {
    doc["bnb"] = fmtUnits(m.bnbBalance, 18, 6);
    doc["bnbLow"] = *m.bnbBalance < bnbLowWei;
  }
  if (!m.gasPrice) return;
  const mpz_class lo = *m.gasPrice * bigOf(proofGasLo);
  const mpz_class hi = *m.gasPrice * bigOf(proofGasHi);
  doc["gasPriceGwei"] = fmtUnits(m.gasPrice, 9, 2);
  doc["proofCostLo"] = fmtUnits(lo, 18, 6);
  doc["proofCostHi"] = fmtUnits(hi, 18, 6);
  if (m.bnbBalance && hi > 0) doc["proofsLeft"] = mpz_class(*m.bnbBalance / hi).get_str(10);
}

json rewardRows(const std::vector<EpochReward>& rows) {
  if (rows.empty()) return nullptr;
  json out = json::array();
  for (const auto& r : rows)
    out.push_back({{"epoch", r.epoch},
                   {"work", r.work},
                   {"pending", r.pending},
                   {"ready", r.ready},
                   {"readyIn", r.readyIn}});
  return out;
}

void addRewards(json& doc, const StateInputs& in) {
  const RewardSnapshot& r = in.rewards;
  doc["rewards"] = rewardRows(r.rewards);
  doc["lotsProgress"] = tokensOr(r.lotsProgress, 4);
  doc["lotsCredited"] = tokensOr(r.lotsCredited, 4);
  doc["cairnBalance"] = tokensOr(r.cairnBalance, 4);
  doc["myWork"] = decimalOr(r.myWork, "");
  doc["curPending"] = tokensOr(r.curPending, 4);
  doc["netHash"] = r.netHash;
  doc["prevHash"] = r.prevHash;
  doc["rwErr"] = r.rwErr;
  if (r.netWork) {
    doc["netWork"] = r.netWork->get_str(10);
    if (*r.netWork > 0 && r.myWork) doc["share"] = mpq_class(*r.myWork, *r.netWork).get_d();
  }
  if (r.rewardsAt != std::chrono::system_clock::time_point{})
    doc["rwAge"] = std::chrono::duration_cast<std::chrono::seconds>(in.wallNow - r.rewardsAt).count();
}

}  // namespace

StateInputs gatherState(ConsoleEnv& env) {
  StateInputs in;
  // Each owner's lock in turn (the session's stateMu_, the log's, the settings', mining's),
  // then the reward snapshot's rewardsMu_: never two at once.
  in.walletAddr = env.session.walletAddr();
  in.running = env.session.running();
  in.devErr = env.session.devErr();
  in.chainErr = env.session.chainErr();
  in.keyErr = env.session.keyErr();
  in.logs = env.log.logLines();
  in.recordErr = env.log.recordErr();
  in.settings = env.settings.settings();
  in.testMode = env.testMode;
  if (auto chain = env.chain.params()) {
    in.tableSize = chain->tableSize;
    in.submissionGrace = chain->submissionGrace;
  }
  in.job = env.mining.currentJob();
  if (env.figures) in.mining = env.figures(in.job ? std::optional(in.job->epoch) : std::nullopt);
  in.wallNow = env.clock.now();
  in.unixNow = unixSeconds(in.wallNow);
  in.uptimeS = std::chrono::duration<double>(env.clock.steadyNow() - env.startedAt).count();
  in.rewards = env.rewards.snapshot();
  return in;
}

json stateDocument(const StateInputs& in) {
  double instRate = 0;
  json doc = {
      {"version", CAIRN_VERSION_TEXT},
      {"addr", in.walletAddr ? in.walletAddr->checksummed() : std::string()},
      {"running", in.running},
      {"logs", in.logs},
      {"devErr", in.devErr},
      {"chainErr", in.chainErr},
      {"keyErr", in.keyErr},
      {"recordErr", in.recordErr},
      {"workers", workerObjects(in.mining.workers, instRate)},
      {"avgRate", in.mining.avgRate},
      {"paused", in.mining.paused},
      {"gasPriceHigh", in.mining.gasPriceHigh},
      {"accepted", in.mining.accepted},
      {"rejected", in.mining.rejected},
      {"stale", in.mining.stale},
      {"removed", in.mining.removed},
      {"keysEncrypted", true},
      {"test", in.testMode},
      {"tableSize", in.tableSize},
      {"avgGas", in.mining.avgGas},
      {"now", in.unixNow + in.mining.clockSkew},
  };
  doc["instRate"] = instRate;
  for (const SettingRow& row : settingRows)
    std::visit([&](auto member) { doc[std::string(row.docKey)] = in.settings.*member; }, row.field);
  addJob(doc, in);
  addGas(doc, in.mining);
  addRewards(doc, in);
  return doc;
}

}  // namespace cairn

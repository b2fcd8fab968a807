// The GPU workers: one task per usable GPU that builds each epoch's table, chooses its
// difficulty, searches batch after batch, re-checks every solution on the processor and
// queues the good ones for the submitter.

#include "mining/worker.hpp"

#include <sodium.h>

#include <cmath>

#include "chain/contracts.hpp"
#include "pow/autolykos.hpp"

namespace cairn {

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::uint32_t initialTable = 65'536;
constexpr std::int64_t capFactor = 5;
constexpr std::int64_t maxRebuilds = 5;
constexpr auto idleNap = 500ms;
constexpr auto capNap = 2s;
constexpr auto rebuildBase = 5s;
// The contract refuses difficulties above 2^128.
const mpz_class maxDifficulty = mpz_class(1) << 128;

std::uint64_t randomWord() {
  std::uint8_t b[8];
  randombytes_buf(b, sizeof b);
  std::uint64_t r = 0;
  for (int i = 7; i >= 0; --i) r = r << 8 | b[i];
  return r;
}

double seconds(Steady::duration d) {
  return std::chrono::duration<double>(d).count();
}

Status stopped() {
  return fail("已停止");
}

}  // namespace

// --- the worker list ------------------------------------------------------------------

worker& WorkerList::add(gpu g) {
  MutexLock lock(mu);
  auto w = std::make_unique<worker>();
  w->id = static_cast<std::int64_t>(list_.size());
  w->name = g.name;
  w->vendorId = g.vendorId;
  w->pci = g.pci;
  w->g = std::move(g);
  list_.push_back(std::move(w));
  return *list_.back();
}

std::vector<worker*> WorkerList::all() const {
  MutexLock lock(mu);
  std::vector<worker*> out;
  out.reserve(list_.size());
  for (const auto& w : list_) out.push_back(w.get());
  return out;
}

std::size_t WorkerList::size() const {
  MutexLock lock(mu);
  return list_.size();
}

std::int64_t WorkerList::trusted() const {
  std::int64_t n = 0;
  for (worker* w : all())
    n += w->locked([](const WorkerShared& shared) { return shared.fatal.empty(); }) ? 1 : 0;
  return n;
}

std::vector<workerView> WorkerList::views() const {
  std::vector<workerView> out;
  for (worker* w : all()) {
    out.push_back(w->locked([&](const WorkerShared& shared) {
      return workerView{w->name,
                        statusText(shared.status),
                        shared.hashrate,
                        shared.epoch,
                        shared.diff ? shared.diff->get_str() : "",
                        shared.found,
                        shared.fatal,
                        shared.status.state,
                        shared.sensors,
                        shared.sensorsStale,
                        shared.dutyCap};
    }));
  }
  return out;
}

// --- choices ------------------------------------------------------------------------------

mpz_class chooseDifficulty(double h, double u, std::uint64_t epochLength, std::int64_t n, std::int64_t p,
                           const OptBig& testDifficulty, const OptBig& minDiff) {
  // This order of operations is the one the difficulty is defined by; keep it.
  double x = h * u;
  double y = static_cast<double>(epochLength) * x;
  double z = static_cast<double>(n) * y;
  z = z / static_cast<double>(p);
  mpz_class d = std::isfinite(z) ? mpz_class(std::trunc(z)) : maxDifficulty;
  if (testDifficulty) d = *testDifficulty;
  if (minDiff && d < *minDiff) d = *minDiff;
  if (d <= 0) d = 1;
  if (d > maxDifficulty) d = maxDifficulty;
  return d;
}

std::string statusText(const workerStatus& s) {
  switch (s.state) {
    case WorkerState::idle:
      return "待机";
    case WorkerState::paused:
      return "暂停：BNB 不够付 gas";
    case WorkerState::waitingForJob:
      return "等待任务…";
    case WorkerState::opening:
      return "初始化显卡、编译内核…";
    case WorkerState::selfTesting:
      return "显卡自检中（对照官方测试向量）…";
    case WorkerState::buildingTable:
      return format("生成第 %d 轮挖矿表（约 2GB）…", s.epoch);
    case WorkerState::capReached:
      return "本轮已达提交上限，等下一轮";
    case WorkerState::mining:
      return "挖矿中";
    case WorkerState::cannotMine:
      return "已停止：" + s.reason;
    case WorkerState::failedTooOften:
      return "出错停止";
    case WorkerState::retrying:
      return "出错，稍后重试";
    case WorkerState::untrusted:
      return "已停止（结果不可信）";
  }
  return {};
}

workerStatus statusIdle(WorkerEnv& env) {
  if (env.session.running()) {
    if (env.gas.paused()) return {WorkerState::paused};
    if (!env.mining.currentJob()) return {WorkerState::waitingForJob};
  }
  return {WorkerState::idle};
}

void setStatus(worker& w, workerStatus status) {
  w.locked([&](WorkerShared& shared) { shared.status = std::move(status); });
}

// --- start-up -------------------------------------------------------------------------------

void makeWorkers(WorkerEnv& env, Result<std::vector<gpu>> devices) {
  if (!devices) {
    env.session.setDevErr(devices.error().text);
    env.log.logf("找不到显卡：%v", devices.error());
    return;
  }
  bool discrete = std::ranges::any_of(*devices, [](const gpu& g) { return !g.unified; });
  for (gpu& g : *devices) {
    if (discrete && g.unified) {
      env.log.logf("跳过集成显卡 %s（已有独立显卡）", g.name);
      continue;
    }
    double gib = static_cast<double>(g.mem) / static_cast<double>(1ull << 30);
    worker& w = env.workers.add(std::move(g));
    env.log.logf("发现显卡 %d：%s（显存 %s）", w.id, w.name, format("%.1f GB", gib));
  }
  if (env.workers.size() == 0) env.session.setDevErr("没有可用的独立显卡");
}

std::vector<std::jthread> startWorkers(WorkerEnv& env) {
  std::vector<std::jthread> tasks;
  for (worker* w : env.workers.all())
    tasks.emplace_back([w, &env](const std::stop_token& stop) { run(*w, env, stop); });
  return tasks;
}

std::vector<std::jthread> setupWorkers(WorkerEnv& env) {
  makeWorkers(env, listGPUs());
  return startWorkers(env);
}

// --- the mining loop ----------------------------------------------------------------------

Status mine(worker& w, WorkerEnv& env, const std::stop_token& stop) {
  // The worker's id in the top five bits keeps the ranges of up to 32 workers apart; bit 58
  // starts at 0 so a range runs 2^58 nonces before it could reach the next one.
  std::uint64_t start = (static_cast<std::uint64_t>(w.id) << 59) | (randomWord() >> 6);
  OptBig diff;
  elemBuf buf;
  const std::uint32_t n = env.chain.tableSize;

  while (!stop.stop_requested()) {
    const bool running = env.session.running();
    const bool paused = env.gas.paused();
    const std::shared_ptr<const jobT> job = env.mining.currentJob();
    const Settings settings = env.settings.settings();
    // The user's duty, or less while the temperature limit holds the card back.
    const std::int64_t dutyCap = w.locked([](const WorkerShared& shared) { return shared.dutyCap; });
    const double u = static_cast<double>(std::min(settings.duty, dutyCap)) / 100;
    const std::int64_t p = settings.proofsPerEpoch;

    if (!running || paused || !job) {
      setStatus(w, statusIdle(env));
      if (!env.clock.sleepFor(idleNap, stop)) return stopped();
      continue;
    }
    const jobT& j = *job;
    const auto height = static_cast<std::uint32_t>(j.epoch);

    if (!w.opened) {
      setStatus(w, {WorkerState::opening});
      if (auto s = env.device.open(w.g, initialTable); !s) return s;
      w.opened = true;
    }
    if (!w.tested) {
      setStatus(w, {WorkerState::selfTesting});
      if (auto s = env.device.selfTest(w, n, env.log, stop); !s) return s;
      w.tested = true;
    }
    if (static_cast<std::int64_t>(j.epoch) !=
        w.locked([](const WorkerShared& shared) { return shared.epoch; })) {
      setStatus(w, {WorkerState::buildingTable, j.epoch});
      const auto began = Steady::now();
      if (auto s = env.device.buildTable(w.g, height); !s) return s;
      if (auto s = env.device.epochCheck(w, height); !s) return s;
      env.log.logf("显卡 %d：第 %d 轮挖矿表生成完成（%.1f 秒），CPU 抽查一致", w.id, j.epoch,
                   seconds(Steady::now() - began));
      if (w.locked([](const WorkerShared& shared) { return shared.hashrate == 0; })) {
        double rate = env.device.autotune(w.g);
        w.locked([&](WorkerShared& shared) { shared.hashrate = rate; });
      }
      w.locked([&](WorkerShared& shared) { shared.epoch = static_cast<std::int64_t>(j.epoch); });
      diff.reset();
    }

    // Chosen once per epoch: a difficulty that moved with every rate change would give the
    // rig no stable expectation of P proofs per epoch.
    if (!diff || (j.state.minDiff && *diff < *j.state.minDiff)) {
      double h = w.locked([](const WorkerShared& shared) { return shared.hashrate; });
      std::int64_t trusted = std::max<std::int64_t>(env.workers.trusted(), 1);
      diff = chooseDifficulty(h, u, env.chain.epochLength, trusted, p, env.testDifficulty, j.state.minDiff);
      w.locked([&](WorkerShared& shared) { shared.diff = diff; });
    }

    if (env.mining.submittedIn(j.epoch) >= capFactor * p) {
      setStatus(w, {WorkerState::capReached});
      if (!env.clock.sleepFor(capNap, stop)) return stopped();
      continue;
    }

    const Hash32 msg =
        jobHeader(env.chain.chainId, miningAddr, j.epoch, j.wallet.address, 0, diff, j.state.challenge);
    const Hash32 target = *targetFor(*diff);  // the difficulty is at least 1
    const std::uint32_t batch = w.g.batch;

    setStatus(w, {WorkerState::mining});
    const auto began = Steady::now();
    auto found = env.device.search(w.g, start, batch, msg, target);
    if (!found) return std::unexpected(found.error());
    const double took = seconds(Steady::now() - began);

    start += batch;
    env.mining.hashCount.fetch_add(batch);
    if (took > 0) {
      double s = batch / took;
      w.locked([&](WorkerShared& shared) {
        shared.hashrate = shared.hashrate != 0 ? 0.9 * shared.hashrate + 0.1 * s : s;
      });
    }
    if (found->overflow > 0)
      env.log.logf("显卡 %d：%d 个解超出缓冲区未提交（难度太低）", w.id, found->overflow);

    buf.reset();
    for (std::uint64_t nonce : found->nonces) {
      // The GPU is trusted with nothing: a wrong solution means it computes wrongly.
      Hash32 hit = hitCPU(buf, nonce, height, n, msg);
      if (!meetsTarget(hit, target))
        return fail(format("显卡给出的解 nonce %#x 没通过 CPU 复核", nonce), GpuFailure::selfTest);
      w.locked([](WorkerShared& shared) { ++shared.found; });
      if (!env.solutions.offer(solution{job, nonce, *diff, hit}) &&
          env.mining.claimQueueFullMessage(Steady::now()))
        env.log.logf("提交队列已满，丢弃多余的解（难度偏低）");
    }

    if (u < 1) {
      auto rest = std::chrono::nanoseconds(static_cast<std::int64_t>((1 - u) * took / u * 1e9));
      if (!env.clock.sleepFor(rest, stop)) return stopped();
    }
  }
  return stopped();
}

void run(worker& w, WorkerEnv& env, const std::stop_token& stop) {
  for (std::int64_t k = 0;; ++k) {
    Status s = mine(w, env, stop);
    if (stop.stop_requested()) {
      env.device.close(w.g);
      return;
    }
    if (s) return;
    const Error& e = s.error();
    if (e.kind == GpuFailure::selfTest) {
      setFatal(w, e.text, env.log);
      return;
    }
    if (e.kind == GpuFailure::hard) {
      setStatus(w, {WorkerState::cannotMine, 0, e.text});
      env.log.logf("显卡 %d 无法挖矿：%s", w.id, e.text);
      env.device.close(w.g);
      return;
    }
    env.device.close(w.g);
    w.opened = false;
    w.tested = false;
    w.locked([](WorkerShared& shared) { shared.epoch = -1; });
    if (k + 1 > maxRebuilds) {
      setStatus(w, {WorkerState::failedTooOften});
      env.log.logf("显卡 %d 连续出错 5 次，已停止：%v", w.id, logCut(e.text));
      return;
    }
    setStatus(w, {WorkerState::retrying});
    const auto wait = rebuildBase * (std::int64_t{1} << k);
    env.log.logf("显卡 %d 出错：%v；%v 后重建（第 %d/5 次）", w.id, logCut(e.text), wait, k + 1);
    if (!env.clock.sleepFor(wait, stop)) return;
  }
}

}  // namespace cairn

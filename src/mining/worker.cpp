// The worker records: the list the console and the health monitor read, and the texts of
// their states.

#include "mining/worker.hpp"

#include "base/fmt_types.hpp"

namespace cairn {

Worker& WorkerList::add(GpuDevice device) {
  MutexLock lock(mu_);
  auto w = std::make_unique<Worker>();
  w->id = static_cast<std::int64_t>(list_.size());
  w->name = device.name;
  w->vendorId = device.vendorId;
  w->pci = device.pci;
  w->device = std::move(device);
  list_.push_back(std::move(w));
  return *list_.back();
}

std::vector<Worker*> WorkerList::all() const {
  MutexLock lock(mu_);
  std::vector<Worker*> out;
  out.reserve(list_.size());
  for (const auto& w : list_) out.push_back(w.get());
  return out;
}

std::size_t WorkerList::size() const {
  MutexLock lock(mu_);
  return list_.size();
}

std::int64_t WorkerList::trusted() const {
  std::int64_t n = 0;
  for (Worker* w : all())
    n += w->locked([](const WorkerShared& shared) { return shared.fatal.empty(); }) ? 1 : 0;
  return n;
}

std::vector<WorkerView> WorkerList::views() const {
  std::vector<WorkerView> out;
  for (Worker* w : all()) {
    out.push_back(w->locked([&](const WorkerShared& shared) {
      return WorkerView{w->name,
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

std::string statusText(const WorkerStatus& s) {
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
      return fmt::format("生成第 {} 轮挖矿表（约 2GB）…", s.epoch);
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

void setStatus(Worker& w, WorkerStatus status) {
  w.locked([&](WorkerShared& shared) { shared.status = std::move(status); });
}

}  // namespace cairn

// The worker records: the list the console and the health monitor read, and the texts of
// their states.

#include "mining/worker.hpp"

#include "app/messages_zh.hpp"
#include "base/fmt_types.hpp"

namespace cairn {

// The size is read and the record appended under one lock, so an id equals its index: the first
// worker gets 0, the next 1.
Worker& WorkerList::add(GpuDevice device) {
  MutexLock lock(mu_);
  auto w = std::make_unique<Worker>();
  w->id = static_cast<std::int64_t>(list_.size());
  w->name = device.name;
  w->vendorId = device.vendorId;
  w->pci = device.pci;
  // Moved last, because the lines above still read the name, vendor and PCI address from it.
  w->device = std::move(device);
  list_.push_back(std::move(w));
  // The list holds pointers, so this reference survives a later append that reallocates the
  // vector.
  return *list_.back();
}

// Copies the pointers so that callers can take each worker's own lock after mu_ is released.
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

// Locks the workers one after another, so the count is not a snapshot of one instant. Three
// workers, one with a fatal text, give 2.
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
      // The smoothed rate is kept across a stop for the next difficulty choice, but a card that
      // is not searching does no hashing: shown as it stands it would read 100 MH/s while idle.
      const bool searching = shared.status.state == WorkerState::mining;
      return WorkerView{w->name,
                        statusText(shared.status),
                        searching ? shared.hashrate : 0,
                        shared.epoch,
                        shared.diff ? shared.diff->get_str() : "",
                        shared.found,
                        shared.fatal,
                        shared.status.state,
                        shared.sensors,
                        shared.sensorsStale,
                        shared.dutyCap,
                        w->id,
                        w->pci ? w->pci->text() : "",
                        shared.heatStopped,
                        shared.hashes};
    }));
  }
  return out;
}

std::string statusText(const WorkerStatus& s) {
  switch (s.state) {
    case WorkerState::idle:
      return std::string(zh::statusIdle);
    case WorkerState::paused:
      return std::string(zh::statusPaused);
    case WorkerState::priceHigh:
      return std::string(zh::statusPriceHigh);
    case WorkerState::waitingForJob:
      return std::string(zh::statusWaitingForJob);
    case WorkerState::opening:
      return std::string(zh::statusOpening);
    case WorkerState::selfTesting:
      return std::string(zh::statusSelfTesting);
    case WorkerState::buildingTable:
      return fmt::format(zh::statusBuildingTable, s.epoch);
    case WorkerState::capReached:
      return std::string(zh::statusCapReached);
    case WorkerState::mining:
      return std::string(zh::statusMining);
    case WorkerState::cannotMine:
      return fmt::format(zh::statusCannotMine, s.reason);
    case WorkerState::failedTooOften:
      return std::string(zh::statusFailedTooOften);
    case WorkerState::retrying:
      return std::string(zh::statusRetrying);
    case WorkerState::untrusted:
      return std::string(zh::statusUntrusted);
    case WorkerState::tooHot:
      return std::string(zh::statusTooHot);
  }
  return {};
}

// Replaces the whole status, so an earlier epoch or reason does not linger.
void setStatus(Worker& w, WorkerStatus status) {
  w.locked([&](WorkerShared& shared) { shared.status = std::move(status); });
}

}  // namespace cairn

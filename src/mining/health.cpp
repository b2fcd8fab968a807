// The sensor task, the temperature limit and the stop.

#include "mining/health.hpp"

#include <algorithm>

#include "app/messages_zh.hpp"
#include "base/bounded_call.hpp"

namespace cairn {

// The branch order matters: an off limit gives full duty even with no reading, and tempC is
// dereferenced only after the empty case has returned. With a limit of 80, a reading of 81 takes a
// cap of 100 to 90, one of 75 or less raises it by 10, and anything above 75 up to 80 leaves it
// alone.
ThermalStep thermalStep(std::int64_t dutyCap, std::optional<double> tempC, std::int64_t limitC) {
  using enum ThermalStep::Change;
  std::int64_t cap = dutyCap;
  if (limitC == tempLimitOff)
    cap = fullDuty;
  else if (!tempC)
    return {dutyCap, none};
  else if (*tempC > static_cast<double>(limitC))
    cap = std::max(leastThermalDuty, dutyCap - thermalDutyStep);
  else if (*tempC <= static_cast<double>(limitC) - thermalHysteresisC)
    cap = std::min(fullDuty, dutyCap + thermalDutyStep);
  // Only leaving or regaining full duty counts as a change: 100 to 90 is lowered, 90 to 80 is
  // none, 90 to 100 is restored. The steps between stay out of the log.
  if (dutyCap == fullDuty && cap < fullDuty) return {cap, lowered};
  if (dutyCap < fullDuty && cap == fullDuty) return {cap, restored};
  return {cap, none};
}

HeatStop heatStopStep(bool stopped, std::optional<double> tempC, std::int64_t stopC) {
  using enum HeatStop::Change;
  // Past this line tempC is empty only when the stop is off, and the tests below then
  // short-circuit before dereferencing it.
  if (stopC != tempStopOff && !tempC) return {stopped, none};
  const auto limit = static_cast<double>(stopC);
  const bool cooled = stopC == tempStopOff || *tempC <= limit - heatStopGapC;
  // With a stop of 90, a running card halts at 91; once halted it stays so at 85 and resumes at 80
  // or below. A card that was running at 85 keeps running.
  const bool now = stopC != tempStopOff && (*tempC > limit || (stopped && !cooled));
  if (now == stopped) return {now, none};
  return {now, now ? halted : resumed};
}

struct HealthMonitor::Card {
  Worker* w;
  std::shared_ptr<CardSensors> sensors;  // shared with a call in progress, which may outlive us
  std::unique_ptr<BoundedCaller> caller = std::make_unique<BoundedCaller>();
};

namespace {

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out.append(out.empty() ? "" : zh::sensorReasonSeparator).append(t);
  return out;
}

}  // namespace

HealthMonitor::HealthMonitor(HealthEnv& env, std::vector<std::unique_ptr<SensorSource>> sources,
                             const std::vector<std::string>& missing)
    : env_(env), sources_(std::move(sources)) {
  const auto workers = env.workers.all();
  for (Worker* w : workers) {
    // Without an address a card is matched only when it is its vendor's one card on both sides.
    const auto sameVendor =
        std::ranges::count_if(workers, [&](const Worker* other) { return other->vendorId == w->vendorId; });
    std::unique_ptr<CardSensors> found;
    std::string_view by;
    // The order of the sources is their priority: the first that yields sensors for the card wins.
    for (auto& source : sources_) {
      if (!source->serves(w->vendorId) || (!w->pci && sameVendor != 1)) continue;
      found = source->card(w->vendorId, w->pci);
      if (found) {
        by = source->name();
        break;
      }
    }
    if (found) {
      env.log.logf(zh::sensorsFrom, w->id, by);
      cards_.push_back({w, std::move(found)});
    } else {
      env.log.logf(zh::sensorsMissing, w->id,
                   missing.empty() ? std::string(zh::noSensorFound) : joined(missing));
    }
  }
}

// The cards' callers go before the sources whose libraries their calls may still be in.
HealthMonitor::~HealthMonitor() = default;

void HealthMonitor::round() {
  const Settings settings = env_.settings.settings();
  const std::int64_t limitC = settings.tempLimitC;
  const std::int64_t stopC = settings.tempStopC;
  for (Card& card : cards_) {
    // The read runs before the worker's lock is taken, so a slow driver holds up this round but
    // not the users of that lock. The lambda copies the shared pointer, which keeps the sensors
    // alive if the call outlasts the wait.
    auto reading = card.caller->call<Result<SensorReading>>(
        [sensors = card.sensors] { return sensors->read(); }, env_.readLimit);
    Worker& w = *card.w;
    std::optional<double> tempC;
    ThermalStep step;
    HeatStop stop;
    // Both limits read and write their state under one lock, so no reader sees the new cap beside
    // the old stop. The changes are carried out in step and stop, and logged after the lock is
    // released.
    w.locked([&](WorkerShared& s) {
      // A call that hung leaves the last figures, marked stale; a failed one leaves none.
      s.sensorsStale = !reading;
      if (reading) s.sensors = reading->value_or(SensorReading{});
      // Stale figures stay on show but count as unknown here, so a limit that is on holds its
      // state instead of acting on an old temperature.
      tempC = s.sensorsStale ? std::nullopt : hottestC(s.sensors);
      step = thermalStep(s.dutyCap, tempC, limitC);
      s.dutyCap = step.dutyCap;
      stop = heatStopStep(s.heatStopped, tempC, stopC);
      s.heatStopped = stop.stopped;
    });
    if (stop.change == HeatStop::Change::halted)
      env_.log.logf(zh::tooHotStopped, w.id, tempC.value_or(0), stopC,
                    stopC - static_cast<std::int64_t>(heatStopGapC));
    else if (stop.change == HeatStop::Change::resumed && stopC == tempStopOff)
      env_.log.logf(zh::stopOffStarted, w.id);
    else if (stop.change == HeatStop::Change::resumed)
      env_.log.logf(zh::cooledStarted, w.id, tempC.value_or(0));
    if (step.change == ThermalStep::Change::lowered)
      env_.log.logf(zh::tooHotLowered, w.id, tempC.value_or(0), limitC);
    else if (step.change == ThermalStep::Change::restored && limitC == tempLimitOff)
      env_.log.logf(zh::limitOffRestored, w.id);
    else if (step.change == ThermalStep::Change::restored)
      env_.log.logf(zh::cooledRestored, w.id, tempC.value_or(0));
  }
}

void healthLoop(HealthEnv& env, std::vector<std::unique_ptr<SensorSource>> sources,
                const std::vector<std::string>& missing, const std::stop_token& stop) {
  HealthMonitor monitor(env, std::move(sources), missing);
  if (!monitor.watching()) return;
  // The first round runs before any wait, and the loop goes on for as long as sleepFor returns
  // true.
  do {
    monitor.round();
  } while (env.clock.sleepFor(env.interval, stop));
}

}  // namespace cairn

// The figures of the state document in the Prometheus text format, for the dashboards users
// already run: GET /metrics.

#include "console/metrics.hpp"

#include <charconv>
#include <string>

#include "app/version.hpp"
#include "base/units.hpp"

namespace cairn {

namespace {

/// A number as Prometheus reads it: the shortest text that reads back as the same double.
std::string number(double v) {
  // 64 bytes leave ample room, since the shortest form of a double takes at most 24 characters.
  // to_chars ignores the locale, so the decimal point stays a point.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  // The fallback is still a value Prometheus can parse, so a failed conversion would not break the
  // line it stands in.
  return ec == std::errc{} ? std::string(buf, end) : "NaN";
}

/// A counter's count as its exact whole number: past 2^53 a double would round it.
std::string number(std::uint64_t v) {
  // Overload resolution picks between the two versions by the argument's type. A signed integer
  // converts equally well to both and does not compile, so the signed proof counters go through
  // std::to_string instead.
  return std::to_string(v);
}

/// A label value with the three characters the format escapes.
std::string labelValue(std::string_view text) {
  // One pass over the input, so a backslash added here is not escaped again: a"b becomes a\"b.
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"')
      out += {'\\', c};
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Builds the reply by appending only, so the order of calls is the order of the text: family() has
// to come before the samples that belong to it.
class Page {
 public:
  /// Starts a metric family: its help line and type.
  void family(std::string_view name, std::string_view type, std::string_view help) {
    text_ += "# HELP " + std::string(name) + " " + std::string(help) + "\n";
    text_ += "# TYPE " + std::string(name) + " " + std::string(type) + "\n";
  }
  // Takes finished text: the labels come without their braces and with values already escaped, the
  // value already formatted. Empty labels leave the braces out.
  void sample(std::string_view name, std::string_view labels, std::string_view value) {
    text_ += std::string(name) + (labels.empty() ? "" : "{" + std::string(labels) + "}") + " " +
             std::string(value) + "\n";
  }
  /// A family of one unlabelled sample.
  void single(std::string_view name, std::string_view type, std::string_view help, std::string_view value) {
    family(name, type, help);
    sample(name, {}, value);
  }
  // Callable only on an expiring Page, because it moves the text out and leaves the object spent;
  // hence the std::move at the end of metricsText.
  [[nodiscard]] std::string text() && { return std::move(text_); }

 private:
  std::string text_;
};

/// One sample per device for the figure `pick` gives, leaving out the devices without it.
template <class Pick>
void deviceFamily(Page& page, const StateInputs& in, std::string_view name, std::string_view help, Pick pick,
                  std::string_view type = "gauge") {
  page.family(name, type, help);
  // The index is the device's place in discovery order and keeps two cards of the same name apart
  // as separate series. It counts skipped devices too: if device 1 of three has no reading, the
  // samples are labelled 0 and 2.
  for (std::size_t i = 0; i < in.mining.workers.size(); ++i) {
    const WorkerFigures& w = in.mining.workers[i];
    // Tests whether a figure is present, not its size: a reading of 0 is still written.
    if (auto v = pick(w))
      page.sample(name, "device=\"" + std::to_string(i) + "\",name=\"" + labelValue(w.name) + "\"",
                  number(*v));
  }
}

}  // namespace

std::string metricsText(const StateInputs& in) {
  Page page;
  page.family("cairnrig_build_info", "gauge", "The program's version, as a label of a constant 1.");
  // A sample's value has to be a number, so the version text travels in a label.
  page.sample("cairnrig_build_info", "version=\"" + labelValue(CAIRN_VERSION_TEXT) + "\"", "1");
  page.single("cairnrig_uptime_seconds", "gauge", "Seconds since the program started.", number(in.uptimeS));
  page.single("cairnrig_mining_on", "gauge", "1 while mining is switched on.", in.running ? "1" : "0");
  page.single("cairnrig_mining_paused", "gauge",
              "1 while mining is paused because the wallet's BNB cannot pay for a proof.",
              in.mining.paused ? "1" : "0");
  deviceFamily(page, in, "cairnrig_device_hashrate_hashes_per_second",
               "Hash rate of each device; 0 while it is not searching.",
               [](const WorkerFigures& w) { return std::optional(w.rate); });
  deviceFamily(
      page, in, "cairnrig_device_hashes_total", "Nonces each device searched since the program started.",
      [](const WorkerFigures& w) { return std::optional(w.hashes); }, "counter");
  deviceFamily(page, in, "cairnrig_device_temperature_celsius", "GPU temperature of each device.",
               [](const WorkerFigures& w) { return w.sensors.tempC; });
  deviceFamily(page, in, "cairnrig_device_memory_temperature_celsius",
               "Memory temperature of each device whose library gives it.",
               [](const WorkerFigures& w) { return w.sensors.memTempC; });
  deviceFamily(page, in, "cairnrig_device_hotspot_temperature_celsius",
               "Hotspot (junction) temperature of each device whose library gives it.",
               [](const WorkerFigures& w) { return w.sensors.hotspotTempC; });
  deviceFamily(page, in, "cairnrig_device_temperature_stopped",
               "1 while a device is stopped above the temperature stop, until it has cooled.",
               [](const WorkerFigures& w) { return std::optional(w.heatStopped ? 1.0 : 0.0); });
  deviceFamily(page, in, "cairnrig_device_power_watts", "Board power draw of each device.",
               [](const WorkerFigures& w) { return w.sensors.powerW; });
  deviceFamily(page, in, "cairnrig_device_fan_ratio", "Fan speed of each device, of its maximum.",
               [](const WorkerFigures& w) {
                 // Percent to ratio: 45 becomes 0.45. A missing reading stays missing, so it does
                 // not show up as a stopped fan.
                 return w.sensors.fanPct ? std::optional(*w.sensors.fanPct / 100) : std::nullopt;
               });
  deviceFamily(page, in, "cairnrig_device_duty_ratio",
               "Duty each device runs at: the setting, or less under the temperature limit.",
               [&](const WorkerFigures& w) {
                 // The lower of the two wins: a setting of 80 with a cap of 60 gives 0.6. The cast
                 // comes before the division, which in integers would cut that to 0.
                 return std::optional(static_cast<double>(std::min(in.settings.duty, w.dutyCap)) / 100);
               });
  page.single("cairnrig_proofs_accepted_total", "counter", "Proofs the contract accepted in this run.",
              std::to_string(in.mining.accepted));
  page.single("cairnrig_proofs_rejected_total", "counter", "Proofs the contract rejected in this run.",
              std::to_string(in.mining.rejected));
  page.single("cairnrig_proofs_stale_total", "counter", "Proofs too late for their epoch in this run.",
              std::to_string(in.mining.stale));
  page.single("cairnrig_proofs_removed_total", "counter",
              "Accepted proofs a reorganisation took off the chain again in this run.",
              std::to_string(in.mining.removed));
  // With no mean yet the whole family is left out, since an empty value would make a malformed
  // line.
  if (!in.mining.avgGas.empty())
    page.single("cairnrig_proof_gas", "gauge", "Mean gas of the recent accepted proofs.", in.mining.avgGas);
  // Left out until the balance has been read, so a 0 here means an empty wallet and not an unknown
  // one.
  if (in.mining.bnbBalance)
    page.single("cairnrig_wallet_balance_bnb", "gauge", "The wallet's BNB balance.",
                fmtUnits(in.mining.bnbBalance, 18, 18));
  // Adds the rows' decimal texts as doubles, so "1.5" and "0.25" give 1.75; good for a chart, not
  // for exact accounting. Text without a leading number counts as 0, and with no rows the gauge
  // still appears as 0.
  double unclaimed = 0;
  for (const auto& row : in.rewards.rewards) unclaimed += std::strtod(row.pending.c_str(), nullptr);
  page.single("cairnrig_rewards_unclaimed_cairn", "gauge", "CAIRN of ended epochs not claimed yet.",
              number(unclaimed));
  page.single("cairnrig_gas_price_high", "gauge",
              "1 while mining is paused because the gas price is above the ceiling.",
              in.mining.gasPriceHigh ? "1" : "0");
  // Only whether an error text exists is published, here and for the key; the wording stays out,
  // as each new wording in a label would start another series.
  page.single("cairnrig_chain_error", "gauge", "1 while the chain cannot be reached or bound.",
              in.chainErr.empty() ? "0" : "1");
  page.single("cairnrig_key_error", "gauge", "1 while the wallet key cannot be used.",
              in.keyErr.empty() ? "0" : "1");
  return std::move(page).text();
}

}  // namespace cairn

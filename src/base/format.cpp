/*
 * Expands a printf-like template from left to right, taking the next argument for each verb. An
 * FmtArg already holds its value as an integer, a double or text, so the verb only picks the
 * rendering: asHex, asFixed or asText. A verb that does not suit the stored type falls back to
 * asText instead of failing. Arguments left over at the end are ignored.
 */
#include "base/format.hpp"

#include <cmath>
#include <cstdio>

namespace cairn {

std::string formatDuration(std::chrono::seconds d) {
  long long s = d.count();
  if (s == 0) return "0s";
  std::string out;
  if (s < 0) {
    out = "-";
    s = -s;
  }
  const long long h = s / 3600, m = s / 60 % 60, sec = s % 60;
  if (h > 0) out += std::to_string(h) + "h";
  if (m > 0) out += std::to_string(m) + "m";
  if (sec > 0) out += std::to_string(sec) + "s";
  return out;
}

std::string formatList(const std::vector<std::uint64_t>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += std::to_string(items[i]);
  }
  return out + "]";
}

namespace {

std::string asText(const FmtArg::Value& v) {
  struct {
    std::string operator()(std::int64_t x) const { return std::to_string(x); }
    std::string operator()(std::uint64_t x) const { return std::to_string(x); }
    std::string operator()(double x) const {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", x);
      return buf;
    }
    std::string operator()(const std::string& x) const { return x; }
  } visit;
  return std::visit(visit, v);
}

std::string asHex(const FmtArg::Value& v, bool prefix) {
  unsigned long long mag;
  bool negative = false;
  if (auto* u = std::get_if<std::uint64_t>(&v)) {
    mag = *u;
  } else if (auto* i = std::get_if<std::int64_t>(&v)) {
    negative = *i < 0;
    // Subtracting in unsigned arithmetic gives the magnitude even of the smallest int64, whose
    // signed negation would overflow; -255 becomes 255 and prints as "-0xff" with the prefix.
    mag = negative ? 0ull - static_cast<unsigned long long>(*i) : static_cast<unsigned long long>(*i);
  } else {
    return asText(v);
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", mag);
  return (negative ? "-" : "") + std::string(prefix ? "0x" : "") + buf;
}

std::string asFixed(const FmtArg::Value& v, int decimals) {
  double x;
  if (auto* d = std::get_if<double>(&v)) {
    x = *d;
  } else if (auto* u = std::get_if<std::uint64_t>(&v)) {
    x = static_cast<double>(*u);
  } else if (auto* i = std::get_if<std::int64_t>(&v)) {
    x = static_cast<double>(*i);
  } else {
    return asText(v);
  }
  // The largest double has 309 digits before the point, so 400 bytes leave room for 88 decimals
  // with a sign; snprintf cuts anything longer.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return buf;
}

}  // namespace

std::string formatArgs(std::string_view fmt, std::initializer_list<FmtArg> args) {
  std::string out;
  out.reserve(fmt.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 == fmt.size()) {
      out += c;
      continue;
    }
    size_t j = i + 1;
    if (fmt[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    bool alt = false;
    int decimals = -1;
    if (fmt[j] == '#') {
      alt = true;
      ++j;
    }
    if (j < fmt.size() && fmt[j] == '.') {
      decimals = 0;
      ++j;
      while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') decimals = decimals * 10 + (fmt[j++] - '0');
    }
    // The template ended inside a placeholder, as in "%.2": the text from its % is copied as
    // written and no argument is taken.
    if (j >= fmt.size()) {
      out.append(fmt.substr(i));
      break;
    }
    char verb = fmt[j];
    // Moves i onto the verb before either path below continues, so the loop's increment resumes
    // just after the placeholder.
    i = j;
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const auto& v = (next++)->value();
    switch (verb) {
      case 'x':
        out += asHex(v, alt);
        break;
      case 'f':
        // A negative count means no precision was written, which prints six decimals; "%.f" has
        // set 0 and prints none.
        out += asFixed(v, decimals < 0 ? 6 : decimals);
        break;
      default:
        out += asText(v);
        break;  // d, s, v
    }
  }
  return out;
}

}  // namespace cairn

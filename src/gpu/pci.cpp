#include "gpu/pci.hpp"

#include <charconv>
#include <cstdio>

namespace cairn {

std::string PciAddress::text() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04x:%02x:%02x.%x", domain, bus, device, function);
  return buf;
}

std::optional<PciAddress> PciAddress::parse(std::string_view text) {
  PciAddress a;
  const char* p = text.data();
  const char* end = p + text.size();
  // Four hexadecimal fields, each followed by its separator (the last by the end of the text).
  for (auto [field, separator] :
       {std::pair{&a.domain, ':'}, {&a.bus, ':'}, {&a.device, '.'}, {&a.function, '\0'}}) {
    auto [next, ec] = std::from_chars(p, end, *field, 16);
    if (ec != std::errc{} || next == p) return std::nullopt;
    p = next;
    if (separator == '\0') break;
    if (p == end || *p != separator) return std::nullopt;
    ++p;
  }
  if (p != end || a.device > 0x1f || a.function > 7) return std::nullopt;
  return a;
}

}  // namespace cairn

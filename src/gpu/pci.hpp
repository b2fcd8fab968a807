#pragma once
// A card's place on the PCI bus: what ties an OpenCL device to its sensors, whatever order the
// OpenCL runtime and a sensor library list their cards in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cairn {

struct PciAddress {
  std::uint32_t domain = 0;
  std::uint32_t bus = 0;
  std::uint32_t device = 0;
  std::uint32_t function = 0;
  friend bool operator==(const PciAddress&, const PciAddress&) = default;

  /// "0000:01:00.0": the form sysfs names a device by and NVML accepts.
  [[nodiscard]] std::string text() const;
  /// Reads that form; none for anything else.
  [[nodiscard]] static std::optional<PciAddress> parse(std::string_view text);
};

/// The PCI vendor IDs of the cards whose sensors the program reads.
inline constexpr std::uint32_t pciVendorNvidia = 0x10DE;
inline constexpr std::uint32_t pciVendorAmd = 0x1002;

}  // namespace cairn

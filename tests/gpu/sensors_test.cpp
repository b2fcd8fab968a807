// The sensor sources against stand-ins built beside this test: an NVML with chosen cards, some
// with a memory temperature (and one without its power and field entry points), an ADL whose
// cards have several outputs and, some of them, a performance log with hotspot and memory, and a
// sysfs tree in a test folder with labelled and unlabelled temperatures. Cards are told apart by PCI address;
// without one only a vendor's one card. The Windows build runs the same cases under Wine, the stand-ins built
// as DLLs.

#include "gpu/sensors.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/messages_zh.hpp"
#include "case_name.hpp"
#include "kind_names.hpp"
#include "platform/platform.hpp"
#include "test_room.hpp"

namespace cairn {
namespace {

namespace fs = std::filesystem;

/// A stand-in library built beside this test, by its file name.
std::string standIn(const char* name) {
#ifdef _WIN32
  return *platform::executableDir() + "\\" + name;
#else
  return *platform::executableDir() + "/" + name;
#endif
}

/// Gives the stand-in its cards (or "fail"); read at its next initialisation.
void configure(const std::string& library, const char* cards) {
  auto lib = platform::loadLibrary(library.c_str());
  ASSERT_TRUE(lib) << library;
  auto fn = reinterpret_cast<void (*)(const char*)>(platform::librarySymbol(*lib, "fakeSensorsConfigure"));
  ASSERT_NE(fn, nullptr);
  fn(cards);
}

TEST(PciAddress, TextRoundTripAndRefusals) {
  EXPECT_EQ((PciAddress{0, 1, 0, 0}).text(), "0000:01:00.0");
  EXPECT_EQ((PciAddress{0x10, 0xaf, 0x1f, 7}).text(), "0010:af:1f.7");
  EXPECT_EQ(PciAddress::parse("0010:af:1f.7"), (PciAddress{0x10, 0xaf, 0x1f, 7}));
  for (const char* bad :
       {"", "0000:01:00", "0000:01:00.0 ", "01:00.0", "0000:01:20.0", "0000:01:00.8", "x:01:00.0"})
    EXPECT_EQ(PciAddress::parse(bad), std::nullopt) << bad;
}

/// Reads a card's sensors; the test fails when the card has none.
SensorReading readOf(SensorSource& source, std::uint32_t vendor, std::optional<PciAddress> pci) {
  auto card = source.card(vendor, pci);
  EXPECT_TRUE(card) << (pci ? pci->text() : "no address");
  if (!card) return {};
  auto r = card->read();
  EXPECT_TRUE(r) << r.error().text;
  return r.value_or(SensorReading{});
}

const PciAddress first{0, 1, 0, 0}, second{0, 2, 0, 0}, elsewhere{0, 9, 0, 0};

TEST(Nvml, TwoCardsAreToldApartByTheirBus) {
  configure(standIn(CAIRN_FAKE_NVML),
            "0000:01:00.0=71,215500,55,88;0000:02:00.0=-,90000,-;0000:03:00.0=-,-,-;0000:04:00.0=-,-,-,0");
  auto nvml = loadNvml(standIn(CAIRN_FAKE_NVML).c_str());
  ASSERT_TRUE(nvml) << nvml.error().text;
  auto a = readOf(**nvml, pciVendorNvidia, first);
  EXPECT_EQ(a.tempC, 71);
  EXPECT_EQ(a.powerW, 215.5);
  EXPECT_EQ(a.fanPct, 55);
  EXPECT_EQ(a.memTempC, 88);
  EXPECT_EQ(a.hotspotTempC, std::nullopt) << "NVML gives no hotspot";
  auto b = readOf(**nvml, pciVendorNvidia, second);
  EXPECT_EQ(b.tempC, std::nullopt);
  EXPECT_EQ(b.powerW, 90);
  EXPECT_EQ(b.memTempC, std::nullopt) << "a card without a memory sensor";
  EXPECT_EQ((*nvml)->card(pciVendorNvidia, elsewhere), nullptr);
  EXPECT_EQ((*nvml)->card(pciVendorAmd, first), nullptr);
  // Three cards and no address: none can be picked.
  EXPECT_EQ((*nvml)->card(pciVendorNvidia, std::nullopt), nullptr);
  // A card that answers nothing fails its read.
  // A card that answers nothing fails its read, as does one whose memory field reads 0.
  for (std::uint32_t bus : {3u, 4u}) {
    auto silent = (*nvml)->card(pciVendorNvidia, PciAddress{0, bus, 0, 0});
    ASSERT_TRUE(silent);
    EXPECT_FALSE(silent->read()) << bus;
  }
}

TEST(Nvml, TheOnlyCardWithoutAnAddressAndALibraryWithoutPower) {
  configure(standIn(CAIRN_FAKE_NVML_NO_POWER), "0000:01:00.0=64,120000,40,90");
  auto nvml = loadNvml(standIn(CAIRN_FAKE_NVML_NO_POWER).c_str());
  ASSERT_TRUE(nvml) << nvml.error().text;
  auto only = readOf(**nvml, pciVendorNvidia, std::nullopt);
  EXPECT_EQ(only.tempC, 64);
  EXPECT_EQ(only.powerW, std::nullopt) << "the library has no power call";
  EXPECT_EQ(only.memTempC, std::nullopt) << "nor the field call";
  EXPECT_EQ(only.fanPct, 40);
}

// Every kind of the sensors' failures reads as its domain and name, in the enum's order.
TEST(ErrorKind, TheSensorsKindsReadAsTheirNames) {
  testing::expectKindNames({
      {SensorFailure::libraryMissing, "sensor.libraryMissing"},
      {SensorFailure::libraryTooOld, "sensor.libraryTooOld"},
      {SensorFailure::initFailed, "sensor.initFailed"},
      {SensorFailure::noCards, "sensor.noCards"},
      {SensorFailure::noCardList, "sensor.noCardList"},
      {SensorFailure::noReading, "sensor.noReading"},
  });
}

TEST(Nvml, MissingOrFailingLibraryIsAReason) {
  auto none = loadNvml("cairn-no-such-nvml.dll");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, fmt::format(zh::libraryMissing, "cairn-no-such-nvml.dll"));
  EXPECT_EQ(none.error().kind, SensorFailure::libraryMissing);
  configure(standIn(CAIRN_FAKE_NVML), "fail");
  auto failed = loadNvml(standIn(CAIRN_FAKE_NVML).c_str());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, fmt::format(zh::nvmlInitFailed, 12));
  EXPECT_EQ(failed.error().kind, SensorFailure::initFailed);
}

TEST(Adl, CardsWithSeveralOutputsAreMatchedByBusDeviceAndFunction) {
  configure(standIn(CAIRN_FAKE_ADL),
            "0@3.0.0=65000,40,-,-;1@3.0.0=65000,40;2@4.0.0=81500,-,97,88,70;3@4.0.0=81500,-,97,88,70;"
            "4@5.0.0=-,-,-,74;5@6.0.0=-,-,90,80,66");
  auto adl = loadAdl(standIn(CAIRN_FAKE_ADL).c_str());
  ASSERT_TRUE(adl) << adl.error().text;
  // The address the OpenCL driver gives carries a domain that ADL does not know.
  auto a = readOf(**adl, pciVendorAmd, PciAddress{0, 3, 0, 0});
  EXPECT_EQ(a.tempC, 65);
  EXPECT_EQ(a.fanPct, 40);
  EXPECT_EQ(a.powerW, std::nullopt);
  EXPECT_EQ(a.hotspotTempC, std::nullopt) << "an older card keeps no performance log";
  EXPECT_EQ(a.memTempC, std::nullopt);
  auto b = readOf(**adl, pciVendorAmd, PciAddress{1, 4, 0, 0});
  EXPECT_EQ(b.tempC, 81.5) << "the classic reading before the log's";
  EXPECT_EQ(b.fanPct, std::nullopt);
  EXPECT_EQ(b.hotspotTempC, 97);
  EXPECT_EQ(b.memTempC, 88);
  auto c = readOf(**adl, pciVendorAmd, PciAddress{0, 5, 0, 0});
  EXPECT_EQ(c.tempC, std::nullopt);
  EXPECT_EQ(c.memTempC, 74) << "the memory alone is a reading";
  auto d = readOf(**adl, pciVendorAmd, PciAddress{0, 6, 0, 0});
  EXPECT_EQ(d.tempC, 66) << "a newer card's GPU temperature from the log";
  EXPECT_EQ(d.hotspotTempC, 90);
  EXPECT_EQ((*adl)->card(pciVendorAmd, std::nullopt), nullptr) << "two cards, no address";
  EXPECT_EQ((*adl)->card(pciVendorNvidia, PciAddress{0, 3, 0, 0}), nullptr);
}

// hwmon is Linux's: its device folders are named with colons, which Windows paths cannot hold.
#ifndef _WIN32
class Hwmon : public ::testing::Test {
 protected:
  /// A PCI device in the test's sysfs tree, with the files given (under hwmon/hwmon1 for the
  /// names that hwmon publishes).
  void device(const std::string& address, const std::string& deviceClass, const std::string& vendor,
              const std::map<std::string, std::string>& sensors) {
    const fs::path dir = root_ / "bus/pci/devices" / address;
    fs::create_directories(dir / "hwmon/hwmon1");
    std::ofstream(dir / "class") << deviceClass << "\n";
    std::ofstream(dir / "vendor") << vendor << "\n";
    for (const auto& [name, value] : sensors) std::ofstream(dir / "hwmon/hwmon1" / name) << value << "\n";
  }
  const fs::path root_ = testing::freshDir("sysfs");
};

TEST_F(Hwmon, DisplayControllersByAddressAndTheOnlyCardOfAVendor) {
  // amdgpu's three labelled temperatures, listed in another order than its own.
  device("0000:03:00.0", "0x030000", "0x1002",
         {{"temp1_input", "91000"},
          {"temp1_label", "junction"},
          {"temp2_input", "65000"},
          {"temp2_label", "edge"},
          {"temp3_input", "84000"},
          {"temp3_label", "mem"},
          {"power1_average", "150250000"},
          {"pwm1", "255"}});
  device("0000:04:00.0", "0x038000", "0x1002", {{"temp1_input", "70000"}, {"power1_input", "99000000"}});
  device("0000:05:00.0", "0x010802", "0x144d", {{"temp1_input", "40000"}});  // a disk: not a card
  device("0000:06:00.0", "0x030000", "0x8086", {{"pwm1", "x"}});             // answers nothing
  auto hwmon = openHwmon(root_.string());
  ASSERT_TRUE(hwmon) << hwmon.error().text;
  auto a = readOf(**hwmon, pciVendorAmd, PciAddress{0, 3, 0, 0});
  EXPECT_EQ(a.tempC, 65);
  EXPECT_EQ(a.powerW, 150.25);
  EXPECT_EQ(a.fanPct, 100);
  EXPECT_EQ(a.hotspotTempC, 91);
  EXPECT_EQ(a.memTempC, 84);
  auto b = readOf(**hwmon, pciVendorAmd, PciAddress{0, 4, 0, 0});
  EXPECT_EQ(b.tempC, 70) << "an unlabelled temp1 is the GPU's";
  EXPECT_EQ(b.memTempC, std::nullopt);
  EXPECT_EQ(b.powerW, 99) << "the momentary draw where there is no average";
  EXPECT_EQ((*hwmon)->card(0x144d, PciAddress{0, 5, 0, 0}), nullptr);
  EXPECT_EQ((*hwmon)->card(pciVendorAmd, std::nullopt), nullptr) << "two AMD cards, no address";
  auto intel = (*hwmon)->card(0x8086, std::nullopt);
  ASSERT_TRUE(intel) << "the only card of its vendor";
  EXPECT_FALSE(intel->read());
}

TEST_F(Hwmon, NoCardsIsAReason) {
  device("0000:05:00.0", "0x010802", "0x144d", {{"temp1_input", "40000"}});
  auto hwmon = openHwmon(root_.string());
  ASSERT_FALSE(hwmon);
  EXPECT_EQ(hwmon.error().text, zh::hwmonNoFiles);
  EXPECT_EQ(hwmon.error().kind, SensorFailure::noCards);
}
#endif

}  // namespace
}  // namespace cairn

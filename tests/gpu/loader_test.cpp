// Loading the runtime and discovery, against stand-in runtimes built beside this test:
// the complete one is found through LD_LIBRARY_PATH as libOpenCL.so.1.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/messages_zh.hpp"
#include "environment.hpp"
#include "gpu/gpu.hpp"
#include "gpu/ocl.hpp"
#include "kind_names.hpp"
#include "platform/platform.hpp"

using namespace cairn;

namespace {

std::uint64_t askedDeviceType() {
  auto lib = platform::loadLibrary("libOpenCL.so.1");
  auto fn = reinterpret_cast<std::uint64_t (*)()>(platform::librarySymbol(*lib, "fakeAskedDeviceType"));
  return fn();
}

/// The stand-in runtime that lacks clFinish, built beside this test.
std::string outdatedRuntime() {
#ifdef _WIN32
  return *platform::executableDir() + "\\fake-outdated\\libOpenCL.so.1";
#else
  return CAIRN_FAKE_OUTDATED;
#endif
}

}  // namespace

TEST(Loader, AbsentRuntimeNamesTheDriverDownload) {
  auto r = ocl::bindFrom("libcairn-no-such-runtime.so");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, zh::openclMissing);
  EXPECT_EQ(r.error().kind, GpuFailure::runtimeMissing);
}

TEST(Loader, OutdatedRuntimeNamesTheFirstMissingEntryPoint) {
  auto r = ocl::bindFrom(outdatedRuntime().c_str());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, fmt::format(zh::openclFunctionMissing, "clFinish"));
  EXPECT_EQ(r.error().kind, GpuFailure::functionMissing);
}

#ifdef _WIN32
TEST(Loader, AnOpenCLDllPlantedBesideTheProgramIsNeverLoaded) {
  const std::filesystem::path planted = std::filesystem::path(*platform::executableDir()) / "OpenCL.dll";
  std::filesystem::copy_file(outdatedRuntime(), planted, std::filesystem::copy_options::overwrite_existing);
  auto r = ocl::bindOCL();
  std::filesystem::remove(planted);
  // The system's runtime binds (or is absent); the planted one would lack clFinish.
  if (!r) {
    EXPECT_NE(r.error().text, fmt::format(zh::openclFunctionMissing, "clFinish"));
  }
}
#endif

TEST(Discovery, KeepsSixteenPlatformsAndThirtyTwoDevicesEachInOrder) {
  auto list = listGPUs();
  ASSERT_TRUE(list) << list.error().text;
  // Platform 0 answers with an error (no device of the type) and is skipped silently;
  // platforms 1..15 of the first 16 give 32 devices each, the 33rd and the 17th platform ignored.
  ASSERT_EQ(list->size(), 15u * 32u);
  EXPECT_EQ(list->front().name, "Card 1.0");
  EXPECT_EQ(list->back().name, "Card 15.31");
  EXPECT_EQ((*list)[2].mem, (1ull << 32) + 2);
  EXPECT_EQ((*list)[2].maxAlloc, 1002u);
  EXPECT_EQ((*list)[2].vendor, "Vendor X");
  EXPECT_FALSE((*list)[2].unified);
  EXPECT_TRUE((*list)[3].unified);
}

TEST(Discovery, FailedQueriesGiveEmptyTextsAndZeros) {
  auto list = listGPUs();
  ASSERT_TRUE(list) << list.error().text;
  const GpuDevice& blank = (*list)[1];  // named by blanks only, numeric queries fail
  EXPECT_EQ(blank.name, "");
  EXPECT_EQ(blank.mem, 0u);
  EXPECT_EQ(blank.maxAlloc, 0u);
  EXPECT_FALSE(blank.unified);
  EXPECT_EQ((*list)[0].name, "Card 1.0");  // trailing blanks and the zero removed
}

// The address that ties a device to its sensors: the Khronos query, AMD's, or none.
TEST(Discovery, PciAddressAndVendorByEitherQuery) {
  auto list = listGPUs();
  ASSERT_TRUE(list) << list.error().text;
  const GpuDevice& nvidia = (*list)[32 + 5];   // platform 2, device 5
  const GpuDevice& amd = (*list)[2 * 32 + 7];  // platform 3, device 7
  const GpuDevice& unknown = (*list)[4 * 32];  // platform 5 answers neither
  EXPECT_EQ(nvidia.vendorId, pciVendorNvidia);
  EXPECT_EQ(nvidia.pci, (PciAddress{1, 6, 0, 1}));
  EXPECT_EQ(amd.vendorId, pciVendorAmd);
  EXPECT_EQ(amd.pci, (PciAddress{0, 23, 3, 1}));
  EXPECT_EQ(unknown.vendorId, 0u);
  EXPECT_EQ(unknown.pci, std::nullopt);
}

TEST(Discovery, DeviceTypeComesFromTheEnvironment) {
  struct Case {
    const char* value;
    std::uint64_t type;
  };
  for (auto [value, type] :
       {Case{nullptr, 4}, Case{"gpu", 4}, Case{"cpu", 2}, Case{"all", 0xFFFFFFFF}, Case{"GPU-please", 4}}) {
    if (value != nullptr) {
      cairn::testing::setEnv("CAIRN_CL_DEVICE_TYPE", value);
    } else {
      cairn::testing::unsetEnv("CAIRN_CL_DEVICE_TYPE");
    }
    ASSERT_TRUE(listGPUs());
    EXPECT_EQ(askedDeviceType(), type) << (value ? value : "unset");
  }
}

// Every kind of the GPU's failures reads as its domain and name, in the enum's order.
TEST(ErrorKind, TheGpusKindsReadAsTheirNames) {
  cairn::testing::expectKindNames({
      {GpuFailure::stepFailed, "gpu.stepFailed"},
      {GpuFailure::hard, "gpu.hard"},
      {GpuFailure::selfTest, "gpu.selfTest"},
      {GpuFailure::runtimeMissing, "gpu.runtimeMissing"},
      {GpuFailure::functionMissing, "gpu.functionMissing"},
      {GpuFailure::noPlatform, "gpu.noPlatform"},
      {GpuFailure::noDevice, "gpu.noDevice"},
      {GpuFailure::contextFailed, "gpu.contextFailed"},
      {GpuFailure::queueFailed, "gpu.queueFailed"},
      {GpuFailure::programFailed, "gpu.programFailed"},
      {GpuFailure::buildFailed, "gpu.buildFailed"},
      {GpuFailure::kernelFailed, "gpu.kernelFailed"},
      {GpuFailure::allocationFailed, "gpu.allocationFailed"},
      {GpuFailure::tooLittleMemory, "gpu.tooLittleMemory"},
      {GpuFailure::tableSizeOutOfRange, "gpu.tableSizeOutOfRange"},
      {GpuFailure::noTable, "gpu.noTable"},
      {GpuFailure::stopped, "gpu.stopped"},
  });
}

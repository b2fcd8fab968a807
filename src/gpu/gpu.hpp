#pragma once
// GPU compute: device discovery, the per-device session with its element table, and the
// operations the miner runs on it (table build, search, exact hits, element read-back).
// A session belongs to one worker task; nothing here takes a lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/bytes.hpp"
#include "app/result.hpp"
#include "gpu/pci.hpp"

namespace cairn {

/// Elements per table chunk: OpenCL caps single allocations, so the table is split into
/// buffers of 2^24 elements (512 MiB).
inline constexpr std::uint32_t chunkElements = 1u << 24;
/// The largest table a session accepts: 8 chunks, 4 GiB.
inline constexpr std::uint32_t maxTableSize = 1u << 27;
/// Nonces one search launch can report; the count of further hits is returned instead.
inline constexpr std::uint32_t maxFound = 1024;

namespace ocl {
struct Api;
}

/// One OpenCL object, released through the runtime that made it when the handle goes away
/// or is reset. Move-only: exactly one handle owns an object.
class clHandle {
 public:
  enum class Kind { memory, kernel, program, queue, context };

  clHandle() = default;
  clHandle(std::shared_ptr<const ocl::Api> api, Kind kind, void* object)
      : api_(std::move(api)), kind_(kind), object_(object) {}
  clHandle(clHandle&& other) noexcept { *this = std::move(other); }
  clHandle& operator=(clHandle&& other) noexcept;
  clHandle(const clHandle&) = delete;
  clHandle& operator=(const clHandle&) = delete;
  ~clHandle() { reset(); }

  /// Releases the object now; the handle holds none afterwards.
  void reset();
  [[nodiscard]] void* get() const { return object_; }
  /// The runtime's entry points; only for a handle that holds an object.
  [[nodiscard]] const ocl::Api& runtime() const { return *api_; }
  /// The address of the object, as kernel arguments take it.
  [[nodiscard]] void* const* address() const { return &object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  std::shared_ptr<const ocl::Api> api_;
  Kind kind_ = Kind::memory;
  void* object_ = nullptr;
};

/// One OpenCL device and its session. The session's objects are released on `close` or when
/// the record goes away (the runtime keeps an object that queued work still uses until that
/// work is done); move-only.
struct gpu {
  std::shared_ptr<const ocl::Api> api;  ///< the runtime the device was found through
  std::string name;
  std::string vendor;
  std::uint64_t mem = 0;  ///< global memory in bytes; 0 when unknown (disables the memory check)
  std::uint64_t maxAlloc = 0;
  bool unified = false;           ///< shares memory with the host (an integrated device)
  std::uint32_t vendorId = 0;     ///< the PCI vendor; 0 when unknown
  std::optional<PciAddress> pci;  ///< none when the driver does not tell
  void* dev = nullptr;            ///< devices belong to the runtime and are never released
  // Declared so that the objects that depend on others are released first.
  clHandle ctx;
  clHandle q;
  clHandle prog;
  clHandle kGen;
  clHandle kSearch;
  clHandle kHits;
  std::vector<clHandle> chunks;  ///< chunk 0 first
  clHandle dummy;                ///< bound to table arguments that have no chunk
  clHandle bufCount;
  clHandle bufNonces;
  std::uint32_t tableSize = 0;
  std::int64_t height = -1;  ///< the height whose table the chunks hold; -1 for none
  std::uint32_t batch = 0;   ///< nonces per search launch, chosen by autotune
};

/// Loads the OpenCL runtime and lists the devices of every platform (GPUs unless
/// CAIRN_CL_DEVICE_TYPE asks for "cpu" or "all"), platforms and devices in returned order.
[[nodiscard]] Result<std::vector<gpu>> listGPUs();

/// Opens the session: context, queue, the kernel program built for the device, and memory
/// for a table of n elements. A failure leaves what was made to `close` or the destructor.
[[nodiscard]] Status open(gpu& g, std::uint32_t n);
/// Re-sizes the table memory for n elements; no table is held afterwards. Lack of memory
/// is a hardErr.
[[nodiscard]] Status resize(gpu& g, std::uint32_t n);
/// Releases everything the session holds; the record can be opened again.
void close(gpu& g);

/// Fills the table with element(j, height) for every j below tableSize.
[[nodiscard]] Status buildTable(gpu& g, std::uint32_t height);
/// The table elements at the indexes (each below tableSize), big-endian with first byte 0.
[[nodiscard]] Result<std::vector<Hash32>> readElements(gpu& g, std::span<const std::uint32_t> indexes);
/// The exact hits of nonceBase .. nonceBase + count - 1 over the built table.
[[nodiscard]] Result<std::vector<Hash32>> hits(gpu& g, std::uint64_t nonceBase, std::uint32_t count,
                                               const Hash32& msg);

struct Found {
  std::vector<std::uint64_t> nonces;  ///< at most maxFound, in the order the device stored them
  std::uint32_t overflow = 0;         ///< further qualifying nonces that did not fit
};
/// The nonces from nonceBase (batch rounded up to 256, wrapping) whose hit is below the target.
[[nodiscard]] Result<Found> search(gpu& g, std::uint64_t nonceBase, std::uint32_t batch, const Hash32& msg,
                                   const Hash32& target);
/// Chooses the search batch (the first power of two from 2^16 whose search takes 125 ms,
/// at most 2^26) and returns the rate measured with it in nonces per second. Needs a table.
[[nodiscard]] double autotune(gpu& g);

}  // namespace cairn

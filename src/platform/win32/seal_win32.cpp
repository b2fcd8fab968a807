// Sealing through the Windows data-protection API for the current user.

// wincrypt.h (with the data-protection calls) needs the types of windows.h before it.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <algorithm>

#include "platform/platform.hpp"
#include "platform/seal_params.hpp"

namespace cairn::platform {

namespace {

// The blob borrows the memory without copying it, so the data must outlive the call that uses it.
// The const is cast away only because the structure's pointer is not const.
DATA_BLOB blobOf(const void* data, std::size_t size) {
  return {static_cast<DWORD>(size), static_cast<BYTE*>(const_cast<void*>(data))};
}

DATA_BLOB entropyBlob() {
  return blobOf(sealEntropy.data(), sealEntropy.size());
}

}  // namespace

std::expected<std::string, std::string> protect(std::span<const std::uint8_t> plain) {
  DATA_BLOB in = blobOf(plain.data(), plain.size());
  DATA_BLOB entropy = entropyBlob();
  DATA_BLOB out{};
  // With prompts forbidden, a call that would need one fails instead of waiting for a user.
  if (!CryptProtectData(&in, sealDescription.data(), &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out))
    return std::unexpected(lastErrorText());
  // The system allocated the output, so it is copied out before LocalFree.
  std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return sealed;
}

std::expected<SecretBytes, std::string> unprotect(std::string_view sealed) {
  DATA_BLOB in = blobOf(sealed.data(), sealed.size());
  // The entropy must equal the one given to protect, or the data does not open.
  DATA_BLOB entropy = entropyBlob();
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::unexpected(lastErrorText());
  SecretBytes plain(out.cbData);
  std::copy_n(out.pbData, out.cbData, plain.data());
  // The system's buffer still holds the plain bytes and is zeroed before it is freed.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}

}  // namespace cairn::platform

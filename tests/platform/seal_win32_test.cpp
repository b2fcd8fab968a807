// The Windows sealing layer: the data-protection API of the current user with the key
// store's entropy, flags and description. Another Windows user (another Wine prefix) is
// covered by the program tests under Wine.

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <string>

#include "platform/platform.hpp"

namespace cairn::platform {
namespace {

using namespace std::literals;

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string textOf(const SecretBytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

DATA_BLOB blobOf(std::string_view s) {
  return {static_cast<DWORD>(s.size()), reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

/// Seals with the system call directly, as another program (or an older version) would.
std::string sealWith(std::string_view plain, std::string_view entropy, DWORD flags) {
  DATA_BLOB in = blobOf(plain), extra = blobOf(entropy), out{};
  if (!CryptProtectData(&in, L"test", entropy.empty() ? nullptr : &extra, nullptr, nullptr, flags, &out))
    return {};
  std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return sealed;
}

struct Opened {
  bool ok = false;
  std::wstring description;
};

/// Opens with the system call directly and the given entropy.
Opened openWith(std::string_view sealed, std::string_view entropy) {
  DATA_BLOB in = blobOf(sealed), extra = blobOf(entropy), out{};
  LPWSTR description = nullptr;
  Opened r;
  r.ok =
      CryptUnprotectData(&in, &description, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out) != 0;
  if (r.ok) LocalFree(out.pbData);
  if (description != nullptr) {
    r.description = description;
    LocalFree(description);
  }
  return r;
}

const std::string secretText = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

TEST(Seal, RoundTripHidesThePlaintext) {
  auto sealed = protect(bytesOf(secretText));
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(sealed->find(secretText.substr(0, 16)), std::string::npos);
  auto opened = unprotect(*sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(textOf(*opened), secretText);
}

TEST(Seal, CarriesTheDescriptionAndNeedsTheEntropy) {
  auto sealed = protect(bytesOf(secretText));
  ASSERT_TRUE(sealed.has_value());
  auto right = openWith(*sealed, "slate-quill vault 7");
  EXPECT_TRUE(right.ok);
  EXPECT_EQ(right.description, L"CAIRN miner wallet");
  for (std::string_view wrong : {"slate-quill vault 8"sv, "slate-quill vault 7\0"sv, ""sv}) {
    SCOPED_TRACE(std::string(wrong));
    EXPECT_FALSE(openWith(*sealed, wrong).ok);
  }
}

TEST(Seal, OpensOnlyWhatWasSealedWithTheSameEntropy) {
  struct Case {
    const char* what;
    std::string sealed;
    bool opens;
  } cases[] = {
      {"the key store's entropy", sealWith(secretText, "slate-quill vault 7", CRYPTPROTECT_UI_FORBIDDEN),
       true},
      {"another entropy", sealWith(secretText, "another vault", CRYPTPROTECT_UI_FORBIDDEN), false},
      {"no entropy", sealWith(secretText, "", CRYPTPROTECT_UI_FORBIDDEN), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.sealed.empty());
    auto opened = unprotect(c.sealed);
    EXPECT_EQ(opened.has_value(), c.opens);
    if (opened) {
      EXPECT_EQ(textOf(*opened), secretText);
    }
  }
}

TEST(Seal, DamagedDataDoesNotOpenAndSaysWhy) {
  auto sealed = protect(bytesOf(secretText));
  ASSERT_TRUE(sealed.has_value());
  // The last byte lies in the signature over the whole blob.
  for (std::size_t at : {sealed->size() - 1}) {
    std::string damaged = *sealed;
    damaged[at] = static_cast<char>(damaged[at] ^ 1);
    auto opened = unprotect(damaged);
    ASSERT_FALSE(opened.has_value()) << "byte " << at;
    EXPECT_FALSE(opened.error().empty());
  }
  EXPECT_FALSE(unprotect(std::string(100, '\x42')).has_value());
}

}  // namespace
}  // namespace cairn::platform

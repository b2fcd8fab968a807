#pragma once
// The error value every operation returns beside its result. An error carries the user-facing
// text and a kind callers branch on; each subsystem names its kinds in an enum of its own (the
// RPC client's failures, the node's refusals, the lane's refusals, the GPU's failures ...), and
// wrapping an error keeps its kind.

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace cairn {

/// A node's JSON-RPC error object (defined with the chain subsystem).
struct RpcError;

/// The word that names the domain of a kind enum; every kind enum sets one, which makes its
/// values usable as the kind of an Error.
template <class E>
inline constexpr std::string_view kindDomain = {};

/// The names of a kind enum's values from 1 on, in their order, set beside its kindDomain: a kind
/// reads as "domain.name" in a log or a test's failure, not as a number to look up.
template <class E>
inline constexpr std::span<const std::string_view> kindNames = {};

/// The error category of the kind enum E, one object per enum.
template <class E>
[[nodiscard]] const std::error_category& kindCategory() {
  struct Category final : std::error_category {
    [[nodiscard]] const char* name() const noexcept override { return kindDomain<E>.data(); }
    [[nodiscard]] std::string message(int value) const override {
      const auto& names = kindNames<E>;
      if (value >= 1 && static_cast<std::size_t>(value) <= names.size())
        return std::string(kindDomain<E>) + "." + std::string(names[static_cast<std::size_t>(value) - 1]);
      return std::string(kindDomain<E>) + " " + std::to_string(value);
    }
  };
  static const Category category;
  return category;
}

/// A kind enum's value as an error code (found by argument-dependent lookup).
template <class E>
requires(!kindDomain<E>.empty()) [[nodiscard]] std::error_code make_error_code(E kind) {
  return {static_cast<int>(kind), kindCategory<E>()};
}

/// Whether the error's kind is one of the enum E's.
template <class E>
[[nodiscard]] bool kindOf(const std::error_code& kind) {
  return kind && kind.category() == kindCategory<E>();
}

struct Error {
  std::string text;
  /// What callers branch on; the text is for people and never searched. Empty for a failure no
  /// caller tells apart.
  std::error_code kind{};
  /// The node's error object when the failure is a JSON-RPC error answer; kept through wrap.
  std::shared_ptr<const RpcError> rpc = nullptr;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string_view text, std::error_code kind) {
  return std::unexpected(Error{std::string(text), kind});
}

/// Prefixes the text of an error and keeps its kind and its node error object.
[[nodiscard]] inline std::unexpected<Error> wrap(std::string_view prefix, const Error& e) {
  return std::unexpected(Error{std::string(prefix) + e.text, e.kind, e.rpc});
}

}  // namespace cairn

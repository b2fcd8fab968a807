#pragma once
// The error value every operation returns beside its result. Errors carry the
// user-facing text; two kinds decide what a GPU worker does after a failure,
// and wrapping an error keeps its kind.

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace cairn {

/// A node's JSON-RPC error object (defined with the chain subsystem).
struct rpcErr;

/// What callers branch on; the text is for people and never searched.
enum class ErrKind {
  plain,
  hard,             ///< hardErr: the device cannot mine at all (e.g. too little memory)
  selfTest,         ///< selfTestErr: the device's results disagree with the CPU reference
  bindingMismatch,  ///< the node is on another chain or the contracts are not ours: no retry helps
  jobMismatch,      ///< the contract's job message differs from ours: mining must stop
  badAddress,       ///< a text is not "0x" (optional) and 40 hexadecimal digits
  noKey,            ///< no key is loaded: nothing can be signed
  walletChanged,    ///< the request was made for a wallet that is no longer loaded: nothing was signed
  windowClosed,     ///< a proof's submission window closed before its turn came: nothing was signed
};

struct Error {
  std::string text;
  ErrKind kind = ErrKind::plain;
  /// The node's error object when the failure is a JSON-RPC error answer; kept through wrap.
  std::shared_ptr<const rpcErr> rpc = nullptr;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string text, ErrKind kind = ErrKind::plain) {
  return std::unexpected(Error{std::move(text), kind});
}
[[nodiscard]] inline std::unexpected<Error> hardErr(std::string text) {
  return fail(std::move(text), ErrKind::hard);
}
[[nodiscard]] inline std::unexpected<Error> selfTestErr(std::string text) {
  return fail(std::move(text), ErrKind::selfTest);
}

/// Prefixes the text of an error and keeps its kind and its node error object.
[[nodiscard]] inline std::unexpected<Error> wrap(std::string_view prefix, const Error& e) {
  return std::unexpected(Error{std::string(prefix) + e.text, e.kind, e.rpc});
}

[[nodiscard]] inline bool isHard(const Error& e) {
  return e.kind == ErrKind::hard;
}
[[nodiscard]] inline bool isSelfTest(const Error& e) {
  return e.kind == ErrKind::selfTest;
}

}  // namespace cairn

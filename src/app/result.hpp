#pragma once
// The error value every operation returns beside its result. Errors carry the
// user-facing text; two kinds decide what a GPU worker does after a failure,
// and wrapping an error keeps its kind.

#include <expected>
#include <string>
#include <utility>

namespace cairn {

enum class ErrKind {
  plain,
  hard,      ///< hardErr: the device cannot mine at all (e.g. too little memory)
  selfTest,  ///< selfTestErr: the device's results disagree with the CPU reference
};

struct Error {
  std::string text;
  ErrKind kind = ErrKind::plain;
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

/// Prefixes the text of an error and keeps its kind.
[[nodiscard]] inline std::unexpected<Error> wrap(std::string_view prefix, const Error& e) {
  return std::unexpected(Error{std::string(prefix) + e.text, e.kind});
}

[[nodiscard]] inline bool isHard(const Error& e) { return e.kind == ErrKind::hard; }
[[nodiscard]] inline bool isSelfTest(const Error& e) { return e.kind == ErrKind::selfTest; }

}  // namespace cairn

#pragma once
// Pieces of the JSON-RPC transport shared between its files (internal to the chain subsystem).

#include <initializer_list>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace cairn {

/// A node answer that no other endpoint would answer differently: a revert, or a
/// message about the nonce, insufficient funds or a transaction already known.
[[nodiscard]] bool isFinalAnswer(const Error& e);

/// True when any of the parts occurs in the text.
[[nodiscard]] bool containsAny(const std::string& text, std::initializer_list<std::string_view> parts);

}  // namespace cairn

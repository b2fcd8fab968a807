#pragma once
// The wallet key store: keys.dat beside the program, sealed for the current user
// on this computer, and the one switch between wallets.

#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "chain/chain.hpp"

namespace cairn {

/// Loads keys.dat at start: no file means no key and no message; a file that
/// does not open or holds no valid key sets keyErr.
void loadKey();

/// Switches the whole program to the key (or to none) and resets the
/// per-wallet state so that nothing made for the previous wallet is used.
void useKey(const std::optional<PrivKey>& key);

/// Seals the pasted key into keys.dat, stops mining and switches to it.
/// Returns the checksum address; on failure nothing changes.
[[nodiscard]] Result<std::string> importKey(std::string_view text);

/// Removes keys.dat (a missing file is fine), stops mining and drops the key.
void deleteKey();

}  // namespace cairn

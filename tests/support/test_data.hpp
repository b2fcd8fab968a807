#pragma once
// The project's own test data: published vectors in tests/data/ and the local chain's
// development account in devnet/dev-account.json.

#include <nlohmann/json.hpp>
#include <string>

namespace cairn::testing {

/// tests/data/`name`, parsed; a missing or broken file fails the calling test through the throw.
nlohmann::json testData(const std::string& name);

/// The local chain's funded development account: "privateKey" and "address" (checksum form).
nlohmann::json devAccount();

}  // namespace cairn::testing

#pragma once
// The parameters both halves of the sealing layer use: a file sealed with other
// values cannot be opened.

#include <string_view>

namespace cairn::platform {

/// Bound to every sealed file (the data-protection entropy; associated data elsewhere).
inline constexpr std::string_view sealEntropy = "slate-quill vault 7";
/// The description the data-protection API stores beside the sealed data.
inline constexpr std::wstring_view sealDescription = L"CAIRN miner wallet";

}  // namespace cairn::platform

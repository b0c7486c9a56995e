// Standard base64 (with padding) through libsodium.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell_core::updates {

// The decoded bytes, or nothing when `text` is not standard padded base64.
// Characters outside the alphabet are never skipped.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace shell_core::updates

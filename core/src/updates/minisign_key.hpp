// A minisign public key: the two-line key file (an untrusted comment, then the
// key in base64), carried as the base64 text of that whole file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell_platform/result.hpp"

namespace shell_core::updates {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> ed25519{};
};

// Reads the base64 text of a public key file (152 characters for a standard
// key file). Surrounding white space is ignored.
shell_platform::Result<MinisignPublicKey> parse_public_key(std::string_view base64_key_file);

// A key id as minisign prints it: upper-case hex of the little-endian number.
std::string key_id_text(const KeyId& key_id);

}  // namespace shell_core::updates

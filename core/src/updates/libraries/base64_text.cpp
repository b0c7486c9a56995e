/*
 * Decodes standard padded base64 with libsodium, giving nothing unless the whole text decodes.
 */
#include <sodium.h>

#include "updates/libraries/module.hpp"

namespace shell_core::updates::libraries {

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an `end` pointer, libsodium may stop at a foreign character and still report success, so
  // the stopping point is compared too.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace shell_core::updates::libraries

/*
 * Reads a minisign public key and prints key ids. The input is decoded twice: first the base64
 * around the whole key file, then the base64 on its second line, whose 42 bytes are split into
 * algorithm, key id and key. Each failed check returns its own Error before any field is filled.
 */
#include "updates/minisign_key.hpp"

#include <algorithm>
#include <cstdio>

#include "updates/base64_text.hpp"
#include "updates/text_lines.hpp"

namespace shell_core::updates {
namespace {

using shell_platform::Error;
using shell_platform::Result;

constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment:";
constexpr std::size_t kKeyBytes = 2 + 8 + 32;  // algorithm, key id, Ed25519 public key

}  // namespace

Result<MinisignPublicKey> parse_public_key(std::string_view base64_key_file) {
  const auto file = decode_base64(trim_white_space(base64_key_file));
  if (!file) return Error{"the update public key is not base64 text"};
  // Only a view, so `file` has to stay alive while the text is in use.
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());

  if (!text.starts_with(kUntrustedCommentPrefix)) {
    return Error{"the update public key does not start with an untrusted comment"};
  }
  const auto lines = text_lines(text);
  if (lines.size() != 2) return Error{"the update public key is not a two-line minisign key file"};
  const auto key = decode_base64(lines[1]);
  if (!key || key->size() != kKeyBytes) {
    return Error{"the update public key's second line is not a base64 minisign key"};
  }
  // The size check above makes these indexes and the copies below valid.
  if ((*key)[0] != 'E' || (*key)[1] != 'd') {
    return Error{"the update public key is not an Ed25519 minisign key"};
  }

  MinisignPublicKey parsed;
  // Bytes 2 to 9 hold the key id and bytes 10 to 41 the key.
  std::copy_n(key->begin() + 2, parsed.key_id.size(), parsed.key_id.begin());
  std::copy_n(key->begin() + 10, parsed.ed25519.size(), parsed.ed25519.begin());
  return parsed;
}

std::string key_id_text(const KeyId& key_id) {
  // The key id is a little-endian number; minisign prints it without padding.
  unsigned long long number = 0;
  // Starts at the last byte, so the first ends up lowest: 01 02 followed by six zero bytes gives
  // 0x201, printed as "201".
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) number = number << 8 | *byte;
  // Sixteen hex digits for 64 bits, and the closing NUL.
  char text[17];
  std::snprintf(text, sizeof text, "%llX", number);
  return text;
}

}  // namespace shell_core::updates

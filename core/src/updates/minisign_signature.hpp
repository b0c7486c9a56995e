// A minisign signature file: an untrusted comment line, the base64 of the
// algorithm, key id and signature, a trusted comment line, and the base64 of
// the global signature over the signature and the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell_platform/result.hpp"
#include "updates/minisign_key.hpp"

namespace shell_core::updates {

enum class SignatureAlgorithm {
  legacy,     // "Ed": Ed25519 over the file itself
  prehashed,  // "ED": Ed25519 over the file's BLAKE2b-512 digest
  unknown,
};

struct MinisignSignature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::unknown;
  std::array<std::uint8_t, 2> algorithm_bytes{};
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads the signature file's text. Line ends may be LF or CRLF; the final
// line end is optional.
shell_platform::Result<MinisignSignature> parse_signature_file(std::string_view text);

// Reads a signature as update manifests carry it: the base64 of the file.
shell_platform::Result<MinisignSignature> parse_manifest_signature(std::string_view base64_text);

}  // namespace shell_core::updates

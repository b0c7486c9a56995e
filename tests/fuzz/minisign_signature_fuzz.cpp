// Any bytes as a signature (as the file, and as the manifest's base64 of it)
// or as a public key: the parsers must never crash, and what they accept
// must be whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/minisign_key.hpp"
#include "updates/minisign_signature.hpp"
#include "updates/signature_verifier.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace shell_core::updates;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const auto& signature : {parse_signature_file(text), parse_manifest_signature(text)}) {
    if (!signature) continue;
    const auto& comment = signature.value().trusted_comment;
    if (comment.find('\n') != std::string::npos) std::abort();
    (void)check_signed_version(signature.value(), "2.1.0");
  }
  (void)parse_public_key(text);
  return 0;
}

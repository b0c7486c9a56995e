/*
 * Splits a minisign signature into its parts and checks their form; no signature is verified here.
 * A manifest's signature first loses its outer base64 layer, then goes through the same four-line
 * parser as a plain signature file. Lines are checked from top to bottom, and the result is filled
 * only after all four have passed.
 */
#include "updates/minisign_signature.hpp"

#include <algorithm>

#include "updates/base64_text.hpp"
#include "updates/text_lines.hpp"

namespace shell_core::updates {
namespace {

using shell_platform::Error;
using shell_platform::Result;

constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment:";
// The closing space belongs to the prefix, so it is cut from the stored comment. The global
// signature covers that comment, so its text must be kept unchanged.
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;

// Only the case of the second letter tells the two kinds apart. Another pair is no parse error: it
// comes back as `unknown`, with the raw bytes kept in `algorithm_bytes`, and the caller has to
// handle it.
SignatureAlgorithm algorithm_of(std::uint8_t first, std::uint8_t second) {
  if (first == 'E' && second == 'd') return SignatureAlgorithm::legacy;
  if (first == 'E' && second == 'D') return SignatureAlgorithm::prehashed;
  return SignatureAlgorithm::unknown;
}

}  // namespace

Result<MinisignSignature> parse_signature_file(std::string_view text) {
  const auto lines = text_lines(text);
  if (lines.size() < 4) return Error{"the signature is truncated: it has fewer than four lines"};
  if (lines.size() > 4) return Error{"the signature has more than four lines"};

  if (!lines[0].starts_with(kUntrustedCommentPrefix)) {
    return Error{"the signature's first line is not an untrusted comment"};
  }

  const auto signature_line = decode_base64(lines[1]);
  if (!signature_line || signature_line->size() != kSignatureLineBytes) {
    return Error{
        "the signature's second line is not the base64 of an algorithm, a key id and "
        "a signature"};
  }

  if (!lines[2].starts_with(kTrustedCommentPrefix)) {
    return Error{"the signature's third line is not a trusted comment"};
  }

  const auto global_signature = decode_base64(lines[3]);
  if (!global_signature || global_signature->size() != 64) {
    return Error{"the signature's fourth line is not the base64 of a global signature"};
  }

  MinisignSignature parsed;
  parsed.algorithm_bytes = {(*signature_line)[0], (*signature_line)[1]};
  parsed.algorithm = algorithm_of((*signature_line)[0], (*signature_line)[1]);
  // Bytes 2 to 9 are the key id and bytes 10 to 73 the signature; the size check above guarantees
  // all 74.
  std::copy_n(signature_line->begin() + 2, parsed.key_id.size(), parsed.key_id.begin());
  std::copy_n(signature_line->begin() + 10, parsed.signature.size(), parsed.signature.begin());
  parsed.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  std::copy(global_signature->begin(), global_signature->end(), parsed.global_signature.begin());
  return parsed;
}

Result<MinisignSignature> parse_manifest_signature(std::string_view base64_text) {
  const auto file = decode_base64(trim_white_space(base64_text));
  if (!file) return Error{"the update's signature is not base64 text"};
  // The result owns copies of all its parts, so nothing points into `file` once this returns.
  return parse_signature_file(
      std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

}  // namespace shell_core::updates

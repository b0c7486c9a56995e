/*
 * Decides whether a downloaded file may be used, from its minisign signature and one public key.
 * verify_file_signature tests the algorithm, the key id, the file's digest and the global
 * signature in that order and returns the first failure. The version and platform checks read only
 * the text of the trusted comment, so their answers mean something only once verify_file_signature
 * has accepted the same signature. No state is kept here; hashing and Ed25519 come from the table
 * that update_libraries() returns.
 */
#include "updates/signature_verifier.hpp"

#include <cstring>
#include <vector>

#include "updates/update_libraries.hpp"

namespace shell_core::updates {
namespace {

using shell_platform::Error;
using shell_platform::Result;

// The colon is part of the label, so a field such as "versions:2" does not match.
constexpr std::string_view kVersionLabel = "version:";
constexpr std::string_view kPlatformLabel = "platform:";

}  // namespace

Result<void> verify_file_signature(const std::filesystem::path& file,
                                   const MinisignSignature& signature,
                                   const MinisignPublicKey& key) {
  const auto libraries = update_libraries();
  if (!libraries) return libraries.error();
  const UpdateLibraries& crypto = *libraries.value();

  switch (signature.algorithm) {
    case SignatureAlgorithm::prehashed:
      break;
    case SignatureAlgorithm::legacy:
      return Error{
          "the signature uses the legacy algorithm \"Ed\"; only prehashed \"ED\" "
          "signatures are accepted"};
    case SignatureAlgorithm::unknown:
      return Error{"the signature uses an unknown algorithm"};
  }

  // A matching id proves nothing by itself, since it is only a label; the Ed25519 checks below do
  // that. Comparing it first gives an error that names both keys, and spares hashing a large file
  // for a signature made with another key.
  if (signature.key_id != key.key_id) {
    return Error{"the signature was made with key " + key_id_text(signature.key_id) +
                 ", not with the update key " + key_id_text(key.key_id)};
  }

  // A prehashed signature covers the 64-byte digest, not the file's own bytes, so the digest is
  // the message to verify.
  const auto digest = crypto.blake2b_512_of_file(file);
  if (!digest) return digest.error();
  if (!crypto.ed25519_verify(signature.signature, digest.value(), key.ed25519)) {
    return Error{"the signature does not match the downloaded file"};
  }

  // The global signature's message is the 64 signature bytes followed directly by the comment's
  // bytes: a 30-byte comment makes a 94-byte message. The order and the lack of a separator must
  // stay, or genuine signatures fail. Including the file signature ties the comment to this file,
  // so a comment taken from another release does not pass.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (!crypto.ed25519_verify(signature.global_signature, signed_comment, key.ed25519)) {
    return Error{"the signature's trusted comment is not covered by its global signature"};
  }
  return {};
}

namespace {

// The first "label:value" field's value. Fields are separated by spaces or
// tabs, as minisign's own comments are.
std::optional<std::string> trusted_comment_field(std::string_view trusted_comment,
                                                 std::string_view label) {
  // For "timestamp:1 version:2.1.0" and the label "version:", the first pass drops "timestamp:1"
  // and the second returns "2.1.0". A bare "version:" gives an empty string, not nullopt.
  while (!trusted_comment.empty()) {
    const auto start = trusted_comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    trusted_comment.remove_prefix(start);
    const auto end = trusted_comment.find_first_of(" \t");
    // With no blank left, `end` is npos and substr takes the whole rest, so the last field is
    // still compared before the loop stops.
    const auto field = trusted_comment.substr(0, end);
    if (field.starts_with(label)) return std::string(field.substr(label.size()));
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> trusted_comment_version(std::string_view trusted_comment) {
  return trusted_comment_field(trusted_comment, kVersionLabel);
}

std::optional<std::string> trusted_comment_platform(std::string_view trusted_comment) {
  return trusted_comment_field(trusted_comment, kPlatformLabel);
}

Result<void> check_signed_version(const MinisignSignature& signature,
                                  std::string_view offered_version) {
  const auto signed_version = trusted_comment_version(signature.trusted_comment);
  if (!signed_version) return Error{"the signature's trusted comment names no version"};
  // Compared as exact text, not by precedence: "2.1.0+a" and "2.1.0" rank equal but are refused
  // here.
  if (*signed_version != offered_version) {
    return Error{"the signature is for version " + *signed_version + ", but the update offers " +
                 std::string(offered_version)};
  }
  return {};
}

Result<void> check_signed_platform(const MinisignSignature& signature, std::string_view platform) {
  const auto signed_platform = trusted_comment_platform(signature.trusted_comment);
  if (!signed_platform) return Error{"the signature's trusted comment names no platform"};
  if (*signed_platform != platform) {
    return Error{"the signature is for platform " + *signed_platform +
                 ", but this program runs on " + std::string(platform)};
  }
  return {};
}

}  // namespace shell_core::updates

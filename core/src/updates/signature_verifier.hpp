// Checks a downloaded file against its minisign signature before anything in
// it is unpacked or run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell_platform/result.hpp"
#include "updates/minisign_key.hpp"
#include "updates/minisign_signature.hpp"

namespace shell_core::updates {

// Accepts only prehashed signatures ("ED") made with `key`, whose signature
// matches the file's BLAKE2b-512 digest and whose global signature covers the
// signature and the trusted comment.
shell_platform::Result<void> verify_file_signature(const std::filesystem::path& file,
                                                   const MinisignSignature& signature,
                                                   const MinisignPublicKey& key);

// The version a release's trusted comment names ("version:2.1.0"), if any.
std::optional<std::string> trusted_comment_version(std::string_view trusted_comment);

// The platform a release's trusted comment names ("platform:linux-x86_64"),
// if any.
std::optional<std::string> trusted_comment_platform(std::string_view trusted_comment);

// A signature only counts for the version it was made for: a trusted comment
// that names another version, or none, is refused, so that an older signed
// release cannot be offered again as a newer one.
shell_platform::Result<void> check_signed_version(const MinisignSignature& signature,
                                                  std::string_view offered_version);

// A signature only counts for the platform it was made for: a trusted
// comment that names another platform, or none, is refused, so that a
// release for another machine is never swapped in for this one.
shell_platform::Result<void> check_signed_platform(const MinisignSignature& signature,
                                                   std::string_view platform);

}  // namespace shell_core::updates

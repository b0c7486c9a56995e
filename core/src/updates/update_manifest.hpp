// Reads the update server's answer: whether an update is offered, and where
// to fetch it and its signature from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell_platform/result.hpp"

namespace shell_core::updates {

struct NoUpdate {};

struct OfferedUpdate {
  std::string version;    // as the manifest writes it
  std::string url;        // an HTTPS address
  std::string signature;  // base64 of the minisign signature file
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

using ManifestAnswer = std::variant<NoUpdate, OfferedUpdate>;

// The answer to `installed_version` from a response with `status` and `body`:
// 204 is no update; any other status outside 200..299 is an error. A success
// body is a JSON object with `version` and either `platforms` (keyed by
// `platform_key`, each entry with `url` and `signature`) or a top-level `url`
// and `signature`. An update is offered only when `version` is a higher
// semantic version than `installed_version`.
shell_platform::Result<ManifestAnswer> read_update_answer(long status, std::string_view body,
                                                          std::string_view installed_version,
                                                          std::string_view platform_key);

}  // namespace shell_core::updates

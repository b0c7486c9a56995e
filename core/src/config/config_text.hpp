// The JSON form of a ShellConfig, as read from and written to the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/shell_config.hpp"

namespace shell_core::config {

// Reads a ShellConfig from JSON text; nothing when the text breaks any rule:
// - only space, tab, line feed and carriage return around the value (a
//   byte-order mark is not whitespace), nothing else after it;
// - an object, or an array of exactly two elements [serverUrl, serverLaunch];
// - `serverUrl` a string or null, `serverLaunch` "dev", "bundled" or null;
//   keys match exactly; a missing key is null; either key twice is an error;
//   any other key is skipped whatever its value;
// - the text is valid UTF-8.
std::optional<ShellConfig> parse_config_text(std::string_view text);

// Exactly four lines, no newline after the brace:
//   {
//     "serverUrl": <string or null>,
//     "serverLaunch": <"dev", "bundled" or null>
//   }
std::string format_config_text(const ShellConfig& config);

}  // namespace shell_core::config

/*
 * Assembles the file's text by hand around two separately escaped values, so the key order and
 * line layout stay the same whatever the settings hold.
 */
#include <nlohmann/json.hpp>

#include "config/config_text.hpp"

namespace shell_core::config {
namespace {

// Standard JSON escaping; everything else is written as UTF-8.
std::string json_string_or_null(const std::optional<std::string>& text) {
  if (!text) return "null";
  // Bytes that are not valid UTF-8 come out as U+FFFD; the library's default handler would throw
  // on them instead.
  return nlohmann::json(*text).dump(-1, ' ', /*ensure_ascii=*/false,
                                    nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string format_config_text(const ShellConfig& config) {
  std::optional<std::string> launch;
  if (config.serverLaunch) launch = std::string(name(*config.serverLaunch));
  return "{\n  \"serverUrl\": " + json_string_or_null(config.serverUrl) +
         ",\n  \"serverLaunch\": " + json_string_or_null(launch) + "\n}";
}

}  // namespace shell_core::config

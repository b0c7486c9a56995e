/*
 * Gives each launch mode the word that parse_config_text accepts for it.
 */
#include "config/shell_config.hpp"

namespace shell_core::config {

std::string_view name(LaunchMode mode) {
  return mode == LaunchMode::dev ? "dev" : "bundled";
}

}  // namespace shell_core::config

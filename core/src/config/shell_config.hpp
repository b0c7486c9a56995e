// The two settings a machine keeps in shell-config.json.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell_core::config {

// How the admin shell starts the Shop server when the file overrides it.
enum class LaunchMode { dev, bundled };

// "dev" or "bundled": the value's form in the file and on the command bridge.
std::string_view name(LaunchMode mode);

// Both fields absent is the default, which every failed read yields.
struct ShellConfig {
  std::optional<std::string> serverUrl;  // stored as given, never validated
  std::optional<LaunchMode> serverLaunch;

  bool operator==(const ShellConfig&) const = default;
};

}  // namespace shell_core::config

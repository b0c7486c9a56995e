// How the admin shell starts the Shop server.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell_core::process {

struct LaunchPlan {
  std::filesystem::path program;  // empty in the empty plan
  std::vector<std::string> arguments;
  // Added to the environment the server inherits from the shell, in order.
  std::vector<std::pair<std::string, std::string>> environment;
  std::optional<std::filesystem::path> working_directory;

  bool operator==(const LaunchPlan&) const = default;
};

}  // namespace shell_core::process

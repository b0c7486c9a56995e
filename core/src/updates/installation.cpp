#include "updates/installation.hpp"

#include <unistd.h>

#include <fstream>
#include <string>
#include <system_error>

namespace shell_core::updates {
namespace {

// dpkg's list of the package's files names the executable. Paths are
// compared resolved, since the running program's path has its links
// resolved and the list names paths as the package shipped them.
bool package_lists(const std::filesystem::path& list, const std::filesystem::path& executable) {
  std::ifstream lines(list);
  if (!lines) return false;
  std::error_code error;
  const auto running = std::filesystem::weakly_canonical(executable, error);
  if (error) return false;
  const auto name = executable.filename().string();
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() != '/') continue;
    const std::filesystem::path listed(line);
    if (listed.filename() != name) continue;
    if (std::filesystem::weakly_canonical(listed, error) == running && !error) return true;
  }
  return false;
}

// The update is unpacked beside the folder and renamed over it: both the
// folder and the folder holding it must be writable.
bool user_can_replace(const std::filesystem::path& folder) {
  return access(folder.c_str(), W_OK) == 0 && access(folder.parent_path().c_str(), W_OK) == 0;
}

}  // namespace

Installation installation_of(const std::filesystem::path& executable,
                             const std::filesystem::path& dpkg_info) {
  const auto folder = executable.parent_path();
  const auto package = executable.filename().string();
  if (package_lists(dpkg_info / (package + ".list"), executable)) return Installation::package;
  return user_can_replace(folder) ? Installation::app_folder : Installation::package;
}

}  // namespace shell_core::updates

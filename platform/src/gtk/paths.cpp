/*
 * Folder lookups for the platform layer, built on GLib's user directories and the process's own
 * executable link. Lookups that can fail return an error instead of throwing it, and only the
 * desktop lookup creates its folder.
 */
#include "paths.hpp"

#include <glib.h>

#include <system_error>

namespace shell_platform::gtk {
namespace {

constexpr const char* kUnknownPath = "unknown path";

// An empty `child` yields the root itself; user_data_root() relies on that.
Result<std::filesystem::path> below(const char* root, std::string_view child) {
  if (root == nullptr || *root == '\0') return Error{kUnknownPath};
  std::filesystem::path folder(root);
  if (!child.empty()) folder /= std::string(child);
  return folder;
}

std::filesystem::path home_folder() {
  const char* home = g_get_home_dir();
  return home != nullptr ? std::filesystem::path(home) : std::filesystem::path("/");
}

}  // namespace

Result<std::filesystem::path> user_config_folder(std::string_view identifier) {
  // Without this check an empty identifier would yield the configuration root shared with other
  // programs.
  if (identifier.empty()) return Error{kUnknownPath};
  return below(g_get_user_config_dir(), identifier);
}

Result<std::filesystem::path> user_data_folder(std::string_view identifier) {
  if (identifier.empty()) return Error{kUnknownPath};
  return below(g_get_user_data_dir(), identifier);
}

Result<std::filesystem::path> user_data_root() {
  return below(g_get_user_data_dir(), {});
}

Result<std::filesystem::path> desktop_folder() {
  // GLib returns null when no desktop folder is configured; "Desktop" under the home folder then
  // stands in.
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  std::filesystem::path folder =
      special != nullptr ? std::filesystem::path(special) : home_folder() / "Desktop";
  // A folder that already exists is not an error here.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Error{error.message()};
  return folder;
}

Result<std::filesystem::path> executable_folder() {
  std::error_code error;
  // Resolving the link gives the real file, so starting through a symlink still yields the folder
  // that holds the binary.
  auto executable = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return Error{kUnknownPath};
  return executable.parent_path();
}

// Unlike desktop_folder(), this neither creates the folder nor reports failure, so the path may
// not exist yet.
std::filesystem::path download_folder() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return special != nullptr ? std::filesystem::path(special) : home_folder() / "Downloads";
}

}  // namespace shell_platform::gtk

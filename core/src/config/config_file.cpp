/*
 * Ties the JSON form of the settings to one path in the configuration folder. Reading turns every
 * failure into a default ShellConfig, while writing hands its first error back to the caller.
 */
#include "config/config_file.hpp"

#include "config/config_text.hpp"
#include "os/files.hpp"

namespace shell_core::config {

using shell_platform::Result;

Result<std::filesystem::path> config_path(shell_platform::Application& app) {
  auto folder = app.config_dir();
  if (!folder) return folder.error();
  return folder.value() / "shell-config.json";
}

ShellConfig read_config(shell_platform::Application& app) {
  const auto path = config_path(app);
  if (!path) return {};
  const auto text = os::read_whole_file(path.value());
  if (!text) return {};
  return parse_config_text(*text).value_or(ShellConfig{});
}

Result<void> write_config(shell_platform::Application& app, const ShellConfig& config) {
  const auto path = config_path(app);
  if (!path) return path.error();
  // A file can only be put into a folder that exists; a failure here returns before the old file
  // is touched.
  if (auto folder = os::create_folders(path.value().parent_path()); !folder) return folder;
  return os::replace_file(path.value(), format_config_text(config));
}

}  // namespace shell_core::config

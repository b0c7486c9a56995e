/*
 * Builds the program, arguments, environment and working directory for starting the server.
 * resolve_launch_plan looks up the folders, lets choose_launch_mode pick the mode and hands the
 * folders to bundled_plan or dev_plan. Those two only combine paths; the lookups, the config read
 * and the creation of the data folder happen in resolve_launch_plan.
 */
#include "process/launch_plan.hpp"

#include <system_error>

#include "config/config_file.hpp"
#include "os/files.hpp"
#include "shell_core/build_info.hpp"
#include "util/utf8.hpp"

namespace shell_core::process {
namespace {

std::filesystem::path found_or_empty(const shell_platform::Result<std::filesystem::path>& folder) {
  return folder ? folder.value() : std::filesystem::path();
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path) {
  const std::string text = os::path_text(path);
  if (!util::is_valid_utf8(text)) return path;
  // The size test comes first because it guards indexes 4 and 5. In "\\?\C:\x" these are 'C' and
  // ':'; in "\\?\UNC\host" they are 'U' and 'N', so that path is kept.
  if (text.size() >= 6 && text.starts_with("\\\\?\\") && is_ascii_letter(text[4]) &&
      text[5] == ':') {
    return os::path_of(std::string_view(text).substr(4));
  }
  return path;
}

LaunchPlan bundled_plan(const LaunchFolders& folders) {
  LaunchPlan plan;
  plan.program = folders.executable / kNodeFileName;
  plan.arguments = {"--conditions=orlo-dist", "--enable-source-maps",
                    os::path_text(folders.resources / "server" / "dist" / "src" / "main.js")};
  plan.environment = {{"UI_DIST_DIR", os::path_text(folders.resources / "ui")},
                      {"MEDIA_DIR", os::path_text(folders.resources / "media")},
                      {"DB_PATH", os::path_text(folders.data / "shop.db")}};
  plan.working_directory = folders.data;
  return plan;
}

LaunchPlan dev_plan(const LaunchFolders& folders) {
  LaunchPlan plan;
  plan.program = folders.source_tree / "node_modules/.bin/tsx";
  // The script path is relative to the working directory set below, so the two must change
  // together.
  plan.arguments = {"watch", "src/main.ts"};
  plan.working_directory = folders.source_tree;
  return plan;
}

config::LaunchMode choose_launch_mode(const config::ShellConfig& config,
                                      const std::filesystem::path& executable_folder) {
  if (config.serverLaunch) return *config.serverLaunch;
  // With an error code the check returns false instead of throwing, so a folder that cannot be
  // examined selects dev.
  std::error_code error;
  return std::filesystem::is_regular_file(executable_folder / kNodeFileName, error)
             ? config::LaunchMode::bundled
             : config::LaunchMode::dev;
}

LaunchPlan resolve_launch_plan(shell_platform::Application& app) {
  LaunchFolders folders;
  // Joined, not normalised: <core sources>/../../../server is the
  // repository's server/.
  folders.source_tree = os::path_of(build_info::kCoreSourceDir) / "../../../server";
  folders.executable = found_or_empty(app.executable_dir());
  folders.resources = strip_verbatim_prefix(found_or_empty(app.resource_dir()));
  if (const auto home = app.data_home())
    folders.data = strip_verbatim_prefix(home.value() / "Orlo");

  // The mode may depend on the executable folder, so this follows the lookups; dev returns before
  // any data folder is created.
  const auto mode = choose_launch_mode(config::read_config(app), folders.executable);
  if (mode == config::LaunchMode::dev) return dev_plan(folders);

  // A failure shows up later as the server's own, when it opens its database.
  std::error_code ignored;
  if (!folders.data.empty()) std::filesystem::create_directories(folders.data, ignored);
  return bundled_plan(folders);
}

}  // namespace shell_core::process

#include "updates/release_updater.hpp"

#include "manifest/identity.hpp"
#include "shell_core/build_info.hpp"
#include "state/app_state.hpp"

namespace shell_core::updates {

shell_platform::Result<UpdaterSettings> release_updater_settings(shell_platform::Application& app,
                                                                 state::Role role) {
  auto folder = app.executable_dir();
  if (!folder) return folder.error();

  UpdaterSettings settings;
  settings.endpoint_template = std::string(build_info::kUpdateEndpoint);
  settings.public_key = std::string(build_info::kUpdatePublicKey);
  settings.product = std::string(manifest::product_path(role));
  settings.target = std::string(build_info::kTargetOs);
  settings.arch = std::string(build_info::kTargetArch);
  settings.current_version = app.identity().version;
  settings.installed_folder = std::move(folder.value());
  settings.executable_name = app.identity().executable_name;
  settings.installation = installation_of(settings.installed_folder / settings.executable_name);
  settings.release_instance = [&app] { app.release_single_instance(); };
  // The program ends as when its last window is closed: the exit hook runs,
  // and whatever holds the loop (a download being saved) ends its own way
  // first. The new version starts once this process has gone.
  settings.end_process = [&app](std::optional<DeferredStart> start) {
    if (start) std::move(*start).start_when_this_process_ends();
    app.close_all_windows();
  };
  if (role == state::Role::admin) {
    // The Shop server runs from the installed folder: it ends before the
    // process does, and no restart follows.
    settings.before_exit = [&app] {
      if (const auto state = app.state().get<state::AppState>()) state->supervisor.shutdown();
    };
    // A swap that failed leaves the admin running: its server runs again.
    settings.after_failed_swap = [&app] {
      if (const auto state = app.state().get<state::AppState>()) state->supervisor.resume(app);
    };
  }
  return settings;
}

shell_platform::Result<std::unique_ptr<Updater>> make_release_updater(
    shell_platform::Application& app, state::Role role) {
  auto settings = release_updater_settings(app, role);
  if (!settings) return settings.error();
  return make_https_updater(std::move(settings.value()));
}

}  // namespace shell_core::updates

#include "lib/setup.hpp"

#include <system_error>

#include "diagnostics/window_events.hpp"
#include "downloads/staging_folder.hpp"
#include "lib/main_window.hpp"
#include "menu/role_menus.hpp"
#include "process/launch_plan.hpp"
#include "windows/admin_background_task.hpp"
#include "windows/tv_shortcuts.hpp"

namespace shell_core::lib {
namespace {

using shell_platform::Error;
using shell_platform::Result;

// The admin background task keeps the two TV items in step with the windows.
// Managed state holds it, so it runs for as long as the application lives.
void hand_tv_items_to_background_task(shell_platform::Application& app,
                                      const menu::AdminMenu& menu) {
  try {
    (void)app.state().manage(std::make_shared<menu::AdminBackgroundTask>(
        app, menu::AdminTvItems{menu.open_tv_window, menu.toggle_tv_fullscreen}));
  } catch (const std::system_error&) {
    // No thread to spare: the two items keep their first, disabled state.
  }
}

// The launch plan comes from the configuration file and the installation's
// folders; the supervisor takes it while it is still not-started. The server
// itself starts only on the page's first `connect`.
void hand_launch_plan_to_supervisor(shell_platform::Application& app, state::AppState& state) {
  state.supervisor.set_plan(process::resolve_launch_plan(app));
}

Result<void> set_up_admin(shell_platform::Application& app, state::AppState& state) {
  auto menu = menu::build_admin_menu(app);
  if (!menu) return menu.error();
  if (auto installed = app.set_application_menu(menu.value().menu); !installed) return installed;
  hand_tv_items_to_background_task(app, menu.value());
  hand_launch_plan_to_supervisor(app, state);
  downloads::clear_download_staging(app);
  return {};
}

Result<void> set_up_client(shell_platform::Application& app) {
  auto menu = menu::build_client_menu(app);
  if (!menu) return menu.error();
  return app.set_application_menu(menu.value());
}

Result<void> set_up_tv(shell_platform::Application& app) {
  auto menu = menu::build_tv_menu(app);
  if (!menu) return menu.error();
  if (auto installed = app.set_application_menu(menu.value()); !installed) return installed;
  // Without the key the display still works from its menu.
  (void)app.register_shortcut(menu::kFullscreenKey);
  return {};
}

Result<void> set_up_role(shell_platform::Application& app, state::Role role,
                         state::AppState& state) {
  switch (role) {
    case state::Role::admin:
      return set_up_admin(app, state);
    case state::Role::client:
      return set_up_client(app);
    case state::Role::tv:
      return set_up_tv(app);
  }
  return Error{"unknown role"};
}

}  // namespace

Result<void> set_up(shell_platform::Application& app, state::Role role,
                    std::shared_ptr<state::AppState> state) {
  // The runtime builds the application, and with it managed state, only when
  // it runs; this is the first moment the state can go there, and it is
  // before any page can call a command.
  if (!app.state().manage(state)) return Error{"the application state is already in place"};
  // What happens to the windows, for the diagnostics report.
  (void)app.state().manage(std::make_shared<diagnostics::WindowEvents>());
  if (auto prepared = set_up_role(app, role, *state); !prepared) return prepared;
  return app.create_window(main_window_options(app, role));
}

}  // namespace shell_core::lib

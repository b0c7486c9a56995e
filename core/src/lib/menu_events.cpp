#include "lib/menu_events.hpp"

#include "menu/menu_ids.hpp"
#include "updates/update_flow.hpp"
#include "windows/fullscreen.hpp"
#include "windows/technician_panel.hpp"
#include "windows/tv_window.hpp"
#include "windows/window_labels.hpp"

namespace shell_core::menu {
namespace {

using state::Role;

void on_admin_item(shell_platform::Application& app, std::string_view id) {
  if (id == kOpenTvWindow) {
    open_tv_window(app);
  } else if (id == kToggleTvFullscreen || id == kToggleFullscreen) {
    // "Toggle Full Screen" reaches the admin only from the TV window's own
    // menu, so it acts on that window, never on the main one.
    flip_fullscreen(app, kTvWindow);
  }
}

void on_client_item(shell_platform::Application& app, std::string_view id) {
  if (id == kChangeServer) open_technician_panel(app);
}

void on_tv_item(shell_platform::Application& app, std::string_view id) {
  if (id == kToggleFullscreen) toggle_tv_main_fullscreen(app);
}

}  // namespace

void on_menu_event(shell_platform::Application& app, state::Role role, std::string_view id) {
  if (id == kCheckUpdates) {
    updates::start_update_check(app, role);
    return;
  }
  switch (role) {
    case Role::admin:
      on_admin_item(app, id);
      break;
    case Role::client:
      on_client_item(app, id);
      break;
    case Role::tv:
      on_tv_item(app, id);
      break;
  }
}

}  // namespace shell_core::menu

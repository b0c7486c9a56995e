#include "windows/tv_window.hpp"

#include <glib.h>

#include "config/config_file.hpp"
#include "manifest/identity.hpp"
#include "menu/role_menus.hpp"
#include "outage/server_reach.hpp"
#include "recovery/page_care.hpp"
#include "state/role.hpp"
#include "windows/single_flight.hpp"
#include "windows/window_labels.hpp"

namespace shell_core::menu {
namespace {

constexpr std::string_view kAdminServer = "http://127.0.0.1:4200";

constinit SingleFlight tv_window_opening;

std::optional<shell_platform::Point> position_beside_main(shell_platform::Application& app) {
  auto monitors = app.monitors(kMainWindow);
  if (!monitors) return std::nullopt;
  return tv_window_position(monitors.value());
}

}  // namespace

std::string tv_server_base(const config::ShellConfig& config) {
  if (config.serverUrl && !config.serverUrl->empty()) return *config.serverUrl;
  return std::string(kAdminServer);
}

std::optional<std::string> tv_page_address(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string address = std::string(base) + "/tv";
  if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, nullptr)) return std::nullopt;
  return address;
}

std::optional<shell_platform::Point> tv_window_position(
    const std::vector<shell_platform::Monitor>& monitors) {
  if (monitors.empty()) return std::nullopt;
  const auto& chosen = monitors.size() >= 2 ? monitors[1] : monitors[0];
  return shell_platform::Point{chosen.x, chosen.y};
}

void open_tv_window(shell_platform::Application& app) {
  auto claim = tv_window_opening.try_claim();
  if (!claim) return;
  const std::string base = tv_server_base(config::read_config(app));
  if (app.has_window(kTvWindow)) {
    (void)app.focus(kTvWindow);
    return;
  }
  auto address = tv_page_address(base);
  if (!address) return;
  // Without a menu of its own the window would show the admin menu.
  auto menu = build_tv_menu(app);
  if (!menu) return;

  shell_platform::WindowOptions options;
  options.label = std::string(kTvWindow);
  options.url = *address;
  options.title = "Orlo TV";
  options.width = 1280;
  options.height = 720;
  options.init_script = manifest::identity_init_script(app.identity().version, state::Role::admin);
  options.menu = menu.value();
  options.position = position_beside_main(app);
  // Where a window cannot be placed (Wayland), full-screen still reaches the
  // chosen monitor; where it can, full-screen stays on that monitor.
  options.fullscreen_monitor = options.position;
  options.keep_awake_while_fullscreen = true;
  // Without its server the window shows the bootstrap page, which there only
  // reads the configuration: this window is for customers to look at.
  recovery::care_for_server_window(
      app, options, [&app] { return std::optional(tv_server_base(config::read_config(app))); },
      outage::OutageWindow::admin_tv, recovery::Attendance::unattended);
  options.page_commands = std::vector<std::string>{"get_config"};
  (void)app.create_window(options);
}

}  // namespace shell_core::menu

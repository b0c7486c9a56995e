#include "lib/main_window.hpp"

#include <array>
#include <string>

#include "downloads/admin_download_handler.hpp"
#include "manifest/identity.hpp"
#include "outage/server_reach.hpp"
#include "recovery/page_care.hpp"
#include "windows/new_window.hpp"

namespace shell_core::lib {
namespace {

struct InnerSize {
  int width;
  int height;
};

// Indexed by the role's value, in logical pixels.
constexpr std::array<InnerSize, 3> kInnerSizes{{
    {1100, 800},  // admin
    {1024, 768},  // client
    {1280, 720},  // tv
}};

}  // namespace

shell_platform::WindowOptions main_window_options(shell_platform::Application& app,
                                                  state::Role role) {
  const auto size = kInnerSizes.at(static_cast<std::size_t>(role));
  shell_platform::WindowOptions options;
  options.label = std::string(kMainWindow);
  options.url = app.page_url("index.html");
  options.title = std::string(state::window_title(role));
  options.width = size.width;
  options.height = size.height;
  options.init_script = manifest::identity_init_script(app.identity().version, role);
  // A customer display in full-screen never blanks in front of customers.
  options.keep_awake_while_fullscreen = role == state::Role::tv;
  // A till and the admin have a person in front of them; a customer display
  // has to find its way on its own.
  recovery::care_for_server_window(
      app, options, outage::main_window_server(app, role), outage::OutageWindow::main,
      role == state::Role::tv ? recovery::Attendance::unattended : recovery::Attendance::attended);
  // Other roles keep the web view's own downloads and new windows.
  if (role == state::Role::admin) {
    options.on_download = downloads::admin_download_handler(app);
    // The admin UI's TV page opens the TV window; no other window opens.
    options.on_new_window = [&app](const std::string& address) {
      return menu::on_admin_new_window(app, address);
    };
  }
  return options;
}

}  // namespace shell_core::lib

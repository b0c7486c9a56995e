#include "lib/run.hpp"

#include <cstdio>
#include <exception>
#include <memory>

#include "lib/command_handler.hpp"
#include "lib/main_window.hpp"
#include "lib/menu_events.hpp"
#include "lib/setup.hpp"
#include "manifest/builtin_pages.hpp"
#include "manifest/identity.hpp"
#include "state/app_state.hpp"
#include "windows/tv_shortcuts.hpp"

namespace shell_core {

namespace {

shell_platform::AppHooks assemble(state::Role role) {
  // Every role has a supervisor; only the admin's is ever given a plan.
  auto app_state = std::make_shared<state::AppState>(
      state::AppState{process::Supervisor(process::LaunchPlan{}), role});

  shell_platform::AppHooks hooks;
  hooks.identity = manifest::identity(role);
  hooks.pages = manifest::page_source();
  hooks.commands = lib::command_handler();
  hooks.setup = [role, app_state](shell_platform::Application& app) {
    return lib::set_up(app, role, app_state);
  };
  hooks.menu_event = [role](shell_platform::Application& app, const std::string& id) {
    menu::on_menu_event(app, role, id);
  };
  // No server may outlive the shell, and none may start once it is leaving.
  hooks.exit = [app_state](shell_platform::Application& /*app*/) {
    app_state->supervisor.shutdown();
  };
  hooks.second_instance = [](shell_platform::Application& app) {
    (void)app.focus(lib::kMainWindow);
  };
  if (role == state::Role::tv) hooks.shortcut = menu::on_tv_shortcut;
  return hooks;
}

}  // namespace

int run(state::Role role, shell_platform::Runtime& runtime) {
  try {
    return runtime.run(assemble(role));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error building the Orlo shell app: %s\n", error.what());
    return 1;
  }
}

}  // namespace shell_core

#include "menu/menu_events.hpp"

#include "menu/menu_ids.hpp"
#include "updates/update_flow.hpp"

namespace shell_core::menu {

// Items other than the update check act once their actions exist.
void on_menu_event(shell_platform::Application& app, state::Role role, std::string_view id) {
  if (id == kCheckUpdates) updates::start_update_check(app, role);
}

}  // namespace shell_core::menu

#include "menu/menu_events.hpp"

namespace shell_core::menu {

// No item acts yet.
void on_menu_event(shell_platform::Application& /*app*/, state::Role /*role*/,
                   std::string_view /*id*/) {}

}  // namespace shell_core::menu

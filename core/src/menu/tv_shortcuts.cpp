#include "menu/tv_shortcuts.hpp"

namespace shell_core::menu {

// The keys do nothing yet.
void on_tv_shortcut(shell_platform::Application& /*app*/,
                    const shell_platform::Shortcut& /*shortcut*/,
                    shell_platform::KeyState /*state*/) {}

}  // namespace shell_core::menu

// "Change Server Address...": the client's way back to the technician panel
// of the bootstrap page.
#pragma once

#include "shell_platform/platform.hpp"

namespace shell_core::menu {

// Navigates the main window to the bootstrap page with "#technician". From
// the bootstrap page itself only the fragment changes, so the page opens the
// panel without reloading; from the Shop server's UI the bootstrap page
// loads anew and opens the panel instead of connecting. A missing window or
// a failed navigation does nothing.
void open_technician_panel(shell_platform::Application& app);

}  // namespace shell_core::menu

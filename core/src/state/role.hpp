// The machine's role: fixed by the executable, never parsed from text.
#pragma once

#include <cstdint>
#include <string_view>

namespace shell_core::state {

enum class Role : std::uint8_t { admin = 0, client = 1, tv = 2 };

// The wire form: what `get_config`, the identity script and the diagnostics
// report carry ("admin", "client", "tv").
std::string_view name(Role role);

// The main window's title ("Orlo Admin", "Orlo Client", "Orlo TV").
std::string_view window_title(Role role);

}  // namespace shell_core::state

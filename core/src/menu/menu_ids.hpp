// The ids that menu events carry.
#pragma once

#include <string_view>

namespace shell_core::menu {

// Each id is set on an item when its menu is built and compared when that item is chosen, so ids
// must stay distinct.
inline constexpr std::string_view kChangeServer = "change_server";
inline constexpr std::string_view kCheckUpdates = "check_updates";
inline constexpr std::string_view kOpenTvWindow = "open_tv_window";
inline constexpr std::string_view kToggleTvFullscreen = "toggle_tv_fullscreen";
inline constexpr std::string_view kToggleFullscreen = "toggle_fullscreen";

}  // namespace shell_core::menu

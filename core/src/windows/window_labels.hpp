// The labels of the windows that the menus act on.
#pragma once

#include <string_view>

namespace shell_core::menu {

inline constexpr std::string_view kMainWindow = "main";
// The admin's second window, on the customer-facing screen. Labels are
// unique, so at most one exists.
inline constexpr std::string_view kTvWindow = "tv";

}  // namespace shell_core::menu

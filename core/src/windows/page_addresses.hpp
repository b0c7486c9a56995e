// The Shop server's addresses that the admin shell recognises. Only the
// path and the query count: the TV window always shows the configured
// server, whatever host an address names.
#pragma once

#include <string_view>

namespace shell_core::menu {

// The path is exactly "/tv" or "/tv/".
bool is_tv_page(std::string_view address);

// A TV page address whose form-decoded query has a pair "fullscreen" = "1".
bool is_tv_fullscreen_request(std::string_view address);

// An http or https address of the admin UI past its sign-in: "/admin" or a
// path below "/admin/", but not "/admin/login" or anything below it.
bool is_admin_page(std::string_view address);

}  // namespace shell_core::menu

// Text placed into JavaScript source.
#pragma once

#include <string>
#include <string_view>

namespace shell_platform::gtk {

// A JavaScript string literal (double-quoted) with exactly `text`; bytes that
// are not valid UTF-8 become U+FFFD.
std::string js_string_literal(std::string_view text);

}  // namespace shell_platform::gtk

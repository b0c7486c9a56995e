// Line splitting for the small text files of the signature format.
#pragma once

#include <string_view>
#include <vector>

namespace shell_core::updates {

// The lines of `text`, split at line feeds, each without a trailing carriage
// return; a final line feed does not start another line.
std::vector<std::string_view> text_lines(std::string_view text);

// `text` without leading and trailing spaces, tabs, carriage returns and line feeds.
std::string_view trim_white_space(std::string_view text);

}  // namespace shell_core::updates

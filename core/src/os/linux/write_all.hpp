// Writing a whole text to a descriptor, as the log and the console need.
#pragma once

#include <string_view>

namespace shell_core::os {

// Writes every byte of `text` to `fd`, going on after interruptions and
// partial writes. False on the first failure (what was written stays).
bool write_all(int fd, std::string_view text);

}  // namespace shell_core::os

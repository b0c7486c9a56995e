// Lines written with as few system calls as possible: each line and its
// line feed as parts of one vectored write, many lines per call.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace shell_core::process {

// Writes every byte of `lines`, each followed by a line feed, to `fd`,
// retrying after interruptions and partial writes. False on the first
// failure (what was written stays written).
bool write_lines(int fd, const std::string* lines, std::size_t count);

}  // namespace shell_core::process

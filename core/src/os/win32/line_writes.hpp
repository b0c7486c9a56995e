// Lines written to a file or pipe handle in one buffer.
#pragma once

#include <cstddef>
#include <string>

#include "os/native_handle.hpp"

namespace shell_core::os::win32 {

// Writes each line followed by a line feed; false on the first failure.
bool write_lines(NativeHandle handle, const std::string* lines, std::size_t count);

}  // namespace shell_core::os::win32

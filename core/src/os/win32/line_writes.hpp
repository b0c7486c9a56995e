// A whole text written to a file or pipe handle.
#pragma once

#include <string_view>

#include "os/native_handle.hpp"

namespace shell_core::os::win32 {

// Writes every byte of `text`; false on the first failure.
bool write_all(NativeHandle handle, std::string_view text);

}  // namespace shell_core::os::win32

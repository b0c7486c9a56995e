// Text at the Windows interface: UTF-16 there, UTF-8 in the core.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell_platform/result.hpp"

namespace shell_core::os::win32 {

// Invalid UTF-8 becomes U+FFFD.
std::wstring wide_of(std::string_view utf8);

// An unpaired surrogate becomes U+FFFD.
std::string utf8_of(std::wstring_view wide);

// The system's own message for an error code, in one line without the
// line end Windows adds ("The system cannot find the file specified.").
std::string error_text(std::uint32_t code);

// The same for GetLastError(), as a failure.
shell_platform::Error last_error();

}  // namespace shell_core::os::win32

// What CreateProcessW is given: one command line, and one environment block.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace shell_core::os::win32 {

// The program and arguments as one command line that the C runtime's
// parser (and CommandLineToArgvW) splits back into exactly these strings.
std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& arguments);

// An environment block: `inherited` ("NAME=value" entries) with `added`
// set on top, in order. Names compare without regard to case, as Windows
// does; entries are sorted by name as the system expects, and the block
// ends with two nulls.
std::wstring environment_block(const std::vector<std::wstring>& inherited,
                               const std::vector<std::pair<std::wstring, std::wstring>>& added);

// The environment of this process as entries.
std::vector<std::wstring> current_environment();

}  // namespace shell_core::os::win32

#include "os/win32/line_writes.hpp"

#include <windows.h>

#include <algorithm>
#include <string_view>

namespace shell_core::os::win32 {

bool write_lines(NativeHandle handle, const std::string* lines, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += lines[i];
    text += '\n';
  }
  std::string_view rest(text);
  while (!rest.empty()) {
    DWORD wrote = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
    if (!::WriteFile(handle, rest.data(), chunk, &wrote, nullptr) || wrote == 0) return false;
    rest.remove_prefix(wrote);
  }
  return true;
}

}  // namespace shell_core::os::win32

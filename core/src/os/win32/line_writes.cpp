/*
 * Pushes a text through WriteFile piece by piece until none is left, since one call takes a DWORD
 * length and may write less.
 */
#include "os/win32/line_writes.hpp"

#include <windows.h>

#include <algorithm>

namespace shell_core::os::win32 {

bool write_all(NativeHandle handle, std::string_view text) {
  while (!text.empty()) {
    DWORD wrote = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    if (!::WriteFile(handle, text.data(), chunk, &wrote, nullptr) || wrote == 0) return false;
    text.remove_prefix(wrote);
  }
  return true;
}

}  // namespace shell_core::os::win32

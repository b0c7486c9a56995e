/*
 * Decides which handle values count as open, and closes the held one before taking another.
 */
#include "os/native_handle.hpp"

#include <windows.h>

namespace shell_core::os {

bool OwnedHandle::valid() const {
  return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
}

void OwnedHandle::reset(NativeHandle handle) {
  if (valid()) ::CloseHandle(handle_);
  handle_ = handle;
}

}  // namespace shell_core::os

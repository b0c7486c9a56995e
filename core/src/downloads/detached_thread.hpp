// Work that must not hold up the caller (dialogs, file moves) runs on a
// detached thread of its own.
#pragma once

#include <functional>

namespace shell_core::downloads {

// False when the system refuses another thread; `work` then never runs.
bool start_detached(std::function<void()> work);

}  // namespace shell_core::downloads

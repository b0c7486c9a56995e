// The one message a download that cannot be saved ends in.
#pragma once

#include <string_view>

#include "shell_platform/platform.hpp"

namespace shell_core::downloads {

inline constexpr std::string_view kSaveFailureText =
    "The file could not be saved. Contact Orlo support.";

// Shows the error dialog on a thread of its own and returns at once, so the
// event loop never waits on the person.
void show_save_failure_in_background(shell_platform::Application& app);

}  // namespace shell_core::downloads

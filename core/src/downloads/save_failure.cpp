/*
 * Hands the error dialog to a detached thread, which borrows `app` and so needs it to outlive the
 * dialog.
 */
#include "downloads/save_failure.hpp"

#include "downloads/detached_thread.hpp"

namespace shell_core::downloads {

void show_save_failure_in_background(shell_platform::Application& app) {
  start_detached([&app] { app.show_message(kSaveFailureText, shell_platform::DialogKind::error); });
}

}  // namespace shell_core::downloads

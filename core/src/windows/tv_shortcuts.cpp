#include "windows/tv_shortcuts.hpp"

#include <system_error>
#include <thread>

#include "windows/fullscreen.hpp"
#include "windows/window_labels.hpp"

namespace shell_core::menu {

void on_tv_shortcut(shell_platform::Application& app, const shell_platform::Shortcut& shortcut,
                    shell_platform::KeyState state) {
  if (state == shell_platform::KeyState::released) return;
  try {
    std::thread([&app, shortcut] { answer_tv_key(app, shortcut); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the press is lost, like one made while another
    // toggle runs.
  }
}

void answer_tv_key(shell_platform::Application& app, const shell_platform::Shortcut& shortcut) {
  // The keys are taken from the whole display; they act only on a focused
  // main window.
  if (!app.is_focused(kMainWindow).value_or(false)) return;
  const bool fullscreen = app.is_fullscreen(kMainWindow).value_or(false);
  if (shortcut == kFullscreenKey || (shortcut == kLeaveFullscreenKey && fullscreen)) {
    toggle_tv_main_fullscreen(app);
  }
}

}  // namespace shell_core::menu

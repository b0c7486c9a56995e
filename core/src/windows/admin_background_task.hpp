// Keeps the admin menu's two TV items in line with the windows, once a
// second: "Open TV window" is usable while the main window shows the admin
// UI past its sign-in, "Toggle TV Full Screen" while a TV window exists,
// checked while that window is full-screen.
#pragma once

#include <memory>
#include <stop_token>
#include <thread>

#include "shell_platform/platform.hpp"

namespace shell_core::menu {

struct AdminTvItems {
  std::shared_ptr<shell_platform::MenuItem> open_tv_window;
  std::shared_ptr<shell_platform::MenuItem> toggle_tv_fullscreen;  // a check item
};

// What the items were last set to. Both start disabled and unchecked, as
// the admin menu builds them.
class TvItemsState {
 public:
  explicit TvItemsState(AdminTvItems items) : items_(std::move(items)) {}

  // One look at the windows. Items change only when an answer changed, so
  // that the menu is not redrawn every second; a failed change is not
  // retried.
  void follow_windows(shell_platform::Application& app);

 private:
  AdminTvItems items_;
  bool open_enabled_ = false;
  bool tv_exists_ = false;
  bool tv_fullscreen_ = false;
};

// The task's body: a look at the windows every second until `stop` is
// requested. It only reads window state and changes the two items.
void admin_background_task(shell_platform::Application& app, AdminTvItems items,
                           std::stop_token stop);

// The task's thread, started by the admin setup step. It runs for as long as
// this object lives, which is the life of the application that holds it.
class AdminBackgroundTask {
 public:
  AdminBackgroundTask(shell_platform::Application& app, AdminTvItems items);

 private:
  std::jthread thread_;
};

}  // namespace shell_core::menu

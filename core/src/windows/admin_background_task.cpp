/*
 * Polls the window state on a thread of its own and passes on to the menu items only what differs
 * from the previous look. The remembered answers live on that thread's stack, so they need no
 * lock. Destroying the task object requests a stop through the jthread, which cuts the wait short,
 * and then joins the thread.
 */
#include "windows/admin_background_task.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "windows/page_addresses.hpp"
#include "windows/window_labels.hpp"

namespace shell_core::menu {
namespace {

constexpr auto kInterval = std::chrono::seconds(1);

bool main_shows_admin_page(shell_platform::Application& app) {
  auto address = app.current_url(kMainWindow);
  return address && is_admin_page(address.value());
}

}  // namespace

void TvItemsState::follow_windows(shell_platform::Application& app) {
  const bool open_enabled = main_shows_admin_page(app);
  if (open_enabled != open_enabled_) {
    items_.open_tv_window->set_enabled(open_enabled);
    open_enabled_ = open_enabled;
  }

  const bool tv_exists = app.has_window(kTvWindow);
  // A missing TV window counts as windowed, so closing it while full-screen also clears the check
  // mark.
  const bool tv_fullscreen = tv_exists && app.is_fullscreen(kTvWindow).value_or(false);
  if (tv_exists != tv_exists_ || tv_fullscreen != tv_fullscreen_) {
    items_.toggle_tv_fullscreen->set_enabled(tv_exists);
    items_.toggle_tv_fullscreen->set_checked(tv_fullscreen);
    tv_exists_ = tv_exists;
    tv_fullscreen_ = tv_fullscreen;
  }
}

void admin_background_task(shell_platform::Application& app, AdminTvItems items,
                           std::stop_token stop) {
  TvItemsState state(std::move(items));
  // Shared with no other thread: it is here because the condition variable's wait needs a lock.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  for (;;) {
    // A second, or less when stopped; nothing else wakes it.
    wake.wait_for(lock, stop, kInterval, [] { return false; });
    if (stop.stop_requested()) return;
    state.follow_windows(app);
  }
}

AdminBackgroundTask::AdminBackgroundTask(shell_platform::Application& app, AdminTvItems items)
    : thread_([&app, items = std::move(items)](std::stop_token stop) mutable {
        admin_background_task(app, std::move(items), std::move(stop));
      }) {}

}  // namespace shell_core::menu

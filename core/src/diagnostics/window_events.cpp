/*
 * Keeps a bounded queue: new events enter at the back, the oldest leave at the front, and readers
 * get a copy.
 */
#include "diagnostics/window_events.hpp"

#include "process/utc_time.hpp"

namespace shell_core::diagnostics {

void WindowEvents::add(std::string window, std::string what, std::string outcome) {
  add(WindowEvent{process::now_or_epoch(), std::move(window), std::move(what), std::move(outcome)});
}

void WindowEvents::add(WindowEvent event) {
  // The 101st event pushes out the first.
  events_.push_back(std::move(event));
  while (events_.size() > kKept) events_.pop_front();
}

std::vector<WindowEvent> WindowEvents::list() const {
  return {events_.begin(), events_.end()};
}

}  // namespace shell_core::diagnostics

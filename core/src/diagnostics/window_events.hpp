// What happened to the shell's windows that a technician should hear of: a
// page whose process ended, a page that stopped answering, a server that
// went silent, and what the window showed then. Kept in memory for the
// diagnostics report, the newest 100.
//
// Event loop thread only: the windows tell their events there, and the
// report is made there.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace shell_core::diagnostics {

struct WindowEvent {
  std::uint64_t at = 0;  // seconds since 1970
  std::string window;    // the window's label: "main", "tv", "update-progress"
  std::string what;      // "the page's process crashed at http://10.0.0.5:4200/orders"
  std::string outcome;   // "showed orlo://app/index.html?outage=1&return=..."

  bool operator==(const WindowEvent&) const = default;
};

class WindowEvents {
 public:
  static constexpr std::size_t kKept = 100;

  // Stamped with the system clock.
  void add(std::string window, std::string what, std::string outcome);
  void add(WindowEvent event);
  // Oldest first.
  std::vector<WindowEvent> list() const;

 private:
  std::deque<WindowEvent> events_;
};

}  // namespace shell_core::diagnostics

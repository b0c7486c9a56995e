// How a window comes back after its page's process ended. A death now and
// then is part of a long day (the kernel's out-of-memory killer, a fault
// inside the web engine) and is answered at once, by the page's way back.
// A page that keeps dying must not loop for ever: from the third death
// within five minutes, a window with a person in front of it shows the
// shell's page that says so, with a Reload button, and one without (a
// customer display) keeps trying, each time after a longer pause, up to a
// minute.
#pragma once

#include <chrono>
#include <deque>

namespace shell_core::recovery {

// Whether someone is in front of the window to answer it: a till or the
// admin, not a customer display.
enum class Attendance { attended, unattended };

struct Comeback {
  enum class Page { way_back, stopped };
  Page page = Page::way_back;
  std::chrono::milliseconds delay{0};

  bool operator==(const Comeback&) const = default;
};

class PageDeaths {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kDeathsToStop = 3;
  static constexpr std::chrono::minutes kWithin{5};
  static constexpr std::chrono::seconds kFirstPause{5};
  static constexpr std::chrono::seconds kLongestPause{60};

  explicit PageDeaths(Attendance attendance) : attendance_(attendance) {}

  // Counts a death at `now` and answers how the window comes back from it.
  Comeback died(Clock::time_point now);

 private:
  Attendance attendance_;
  std::deque<Clock::time_point> recent_;  // within kWithin of the last death
};

}  // namespace shell_core::recovery

#include "recovery/page_deaths.hpp"

#include <algorithm>

namespace shell_core::recovery {
namespace {

// 5, 10, 20, 40 and then 60 s for each pause after the first.
std::chrono::milliseconds pause(int earlier_pauses) {
  std::chrono::milliseconds length = PageDeaths::kFirstPause;
  for (int doubled = 0; doubled < earlier_pauses && length < PageDeaths::kLongestPause; ++doubled) {
    length *= 2;
  }
  return std::min<std::chrono::milliseconds>(length, PageDeaths::kLongestPause);
}

}  // namespace

Comeback PageDeaths::died(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kWithin) recent_.pop_front();
  recent_.push_back(now);
  const int deaths = static_cast<int>(recent_.size());
  if (deaths < kDeathsToStop) return {Comeback::Page::way_back, {}};
  if (attendance_ == Attendance::unattended) {
    return {Comeback::Page::way_back, pause(deaths - kDeathsToStop)};
  }
  // The stopped page shows at once; should it die too, it comes back
  // after the pauses a display waits.
  if (deaths == kDeathsToStop) return {Comeback::Page::stopped, {}};
  return {Comeback::Page::stopped, pause(deaths - kDeathsToStop - 1)};
}

}  // namespace shell_core::recovery

// How often and how fast a window comes back after its page's process ended.
#include "recovery/page_deaths.hpp"

#include <gtest/gtest.h>

namespace shell_core::recovery {
namespace {

using namespace std::chrono_literals;
using Page = Comeback::Page;

TEST(PageDeaths, ThreeDeathsWithinFiveMinutesStopTheLoop) {
  struct Case {
    std::chrono::seconds at;  // since the first death
    Comeback attended;
    Comeback unattended;
  };
  // A page that dies every 20 s: twice on its way back, then the stopped
  // page (attended) or pauses growing to a minute (unattended).
  const Case cases[] = {
      {0s, {Page::way_back, 0s}, {Page::way_back, 0s}},
      {20s, {Page::way_back, 0s}, {Page::way_back, 0s}},
      {40s, {Page::stopped, 0s}, {Page::way_back, 5s}},
      {60s, {Page::stopped, 5s}, {Page::way_back, 10s}},
      {80s, {Page::stopped, 10s}, {Page::way_back, 20s}},
      {100s, {Page::stopped, 20s}, {Page::way_back, 40s}},
      {120s, {Page::stopped, 40s}, {Page::way_back, 60s}},
      {140s, {Page::stopped, 60s}, {Page::way_back, 60s}},
      {160s, {Page::stopped, 60s}, {Page::way_back, 60s}},
  };
  PageDeaths attended(Attendance::attended);
  PageDeaths unattended(Attendance::unattended);
  const auto start = PageDeaths::Clock::now();
  for (const auto& c : cases) {
    EXPECT_EQ(attended.died(start + c.at), c.attended) << c.at.count();
    EXPECT_EQ(unattended.died(start + c.at), c.unattended) << c.at.count();
  }
}

TEST(PageDeaths, DeathsOlderThanFiveMinutesNoLongerCount) {
  PageDeaths deaths(Attendance::attended);
  const auto start = PageDeaths::Clock::now();
  EXPECT_EQ(deaths.died(start).page, Page::way_back);
  EXPECT_EQ(deaths.died(start + 4min).page, Page::way_back);
  // The first is five minutes old: two within the window.
  EXPECT_EQ(deaths.died(start + 5min), (Comeback{Page::way_back, 0s}));
  EXPECT_EQ(deaths.died(start + 5min + 1s), (Comeback{Page::stopped, 0s}));
  // A quiet day clears the count.
  EXPECT_EQ(deaths.died(start + 20h), (Comeback{Page::way_back, 0s}));
}

}  // namespace
}  // namespace shell_core::recovery

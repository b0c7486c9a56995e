/*
 * Covers how a running byte count becomes the progress line of a download: its wording, when it is
 * painted again, and the script that puts it on the page. Chunks go in through add, then repaint
 * returns a new text or nothing, depending on the whole percent and the time since the last paint.
 * Times are passed in rather than read from a clock, so no test has to sleep.
 */
#include "updates/download_progress.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace shell_core::updates {
namespace {

using namespace std::chrono_literals;
using Clock = DownloadProgress::Clock;

TEST(DownloadProgress, WritesMegabytesWithOneDecimal) {
  struct Case {
    std::uint64_t downloaded;
    std::optional<std::uint64_t> total;
    std::string_view text;
  };
  // Values are rounded to the nearest tenth, not cut off: 1101005 / 1048576 is just over 1.05 and
  // gives 1.1. The largest count rounds up to 2^44 MB without overflowing. A total smaller than
  // the count is dropped from the text, while a total of zero is still shown.
  const Case cases[] = {
      {0, 10485760, "0.0 of 10.0 MB"},
      {5242880, 10485760, "5.0 of 10.0 MB"},
      {10485760, 10485760, "10.0 of 10.0 MB"},
      {12897485, 47815065, "12.3 of 45.6 MB"},
      {3670016, std::nullopt, "3.5 MB downloaded"},
      {52428, std::nullopt, "0.0 MB downloaded"},    // 0.049999...
      {1101005, std::nullopt, "1.1 MB downloaded"},  // 1.0500002...
      {10485761, 10485760, "10.0 MB downloaded"},    // more than announced
      {0, 0, "0.0 of 0.0 MB"},
      {std::numeric_limits<std::uint64_t>::max(), std::nullopt, "17592186044416.0 MB downloaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.downloaded));
    EXPECT_EQ(progress_text(c.downloaded, c.total), c.text);
  }
}

TEST(DownloadProgress, RepaintsOnANewWholePercentOrAfter250Milliseconds) {
  // `at` counts from the start of the scenario, not from the previous step.
  struct Step {
    std::uint64_t chunk;
    std::optional<std::uint64_t> total;
    std::chrono::milliseconds at;
    std::optional<std::string_view> painted;  // nothing: the shown text stands
  };
  struct Scenario {
    std::string_view name;
    std::vector<Step> steps;
  };
  constexpr std::uint64_t kMiB = 1048576;
  // Unpainted chunks still count: the paint at 250 ms shows 4.0 MB, and the next is due 250 ms
  // after that one. With a total of 100 MiB, 0.75 MiB is still 0 percent and stays unpainted,
  // while 1.0 MiB reaches 1 percent and paints after 1 ms. Past the announced total there is no
  // percent, so only the time rule is left. A clock that steps back paints at once.
  const Scenario scenarios[] = {
      {"no total: at most every 250 ms",
       {{kMiB, std::nullopt, 0ms, "1.0 MB downloaded"},
        {kMiB, std::nullopt, 100ms, std::nullopt},
        {kMiB, std::nullopt, 249ms, std::nullopt},
        {kMiB, std::nullopt, 250ms, "4.0 MB downloaded"},
        {kMiB, std::nullopt, 499ms, std::nullopt},
        {kMiB, std::nullopt, 500ms, "6.0 MB downloaded"}}},
      {"known total: each new whole percent at once",
       {{kMiB / 2, 100 * kMiB, 0ms, "0.5 of 100.0 MB"},
        {kMiB / 4, 100 * kMiB, 1ms, std::nullopt},
        {kMiB / 4, 100 * kMiB, 2ms, "1.0 of 100.0 MB"},
        {kMiB, 100 * kMiB, 3ms, "2.0 of 100.0 MB"},
        {kMiB / 8, 100 * kMiB, 4ms, std::nullopt},
        {0, 100 * kMiB, 300ms, "2.1 of 100.0 MB"}}},
      {"more bytes than announced",
       {{kMiB, kMiB, 0ms, "1.0 of 1.0 MB"},
        {kMiB / 2, kMiB, 10ms, std::nullopt},
        {1, kMiB, 260ms, "1.5 MB downloaded"},
        {1, kMiB, 300ms, std::nullopt}}},
      {"the clock went backwards",
       {{kMiB, std::nullopt, 1000ms, "1.0 MB downloaded"},
        {kMiB, std::nullopt, 900ms, "2.0 MB downloaded"}}},
  };
  const auto start = Clock::time_point{} + 1h;
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    DownloadProgress progress;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const auto& step = scenario.steps[i];
      // The chunk is added first, so the text painted in this step includes it.
      progress.add(step.chunk);
      const auto painted = progress.repaint(step.total, start + step.at);
      EXPECT_EQ(painted, step.painted);
    }
  }
}

TEST(DownloadProgress, ATenMebibyteDownloadPaintsAtMostOncePerPercentAndFourTimesASecond) {
  constexpr std::uint64_t kTotal = 10485760;
  constexpr std::uint64_t kChunk = 16384;
  DownloadProgress progress;
  std::vector<std::string> painted;
  const auto start = Clock::time_point{} + 1h;
  auto now = start;
  while (progress.downloaded() < kTotal) {
    progress.add(kChunk);
    now += 2ms;  // 640 chunks over 1.28 s
    if (auto text = progress.repaint(kTotal, now)) painted.push_back(*text);
  }
  // One per whole percent (0 to 100 moves on 100 times after the first paint)
  // plus one per 250 ms.
  EXPECT_LE(painted.size(), 1u + 100u + 1280u / 250u);
  // One percent is 6.4 chunks, so no whole percent is skipped and each of the 100 changes brings
  // its own paint.
  EXPECT_GE(painted.size(), 100u);
  EXPECT_EQ(painted.front(), "0.0 of 10.0 MB");
  EXPECT_EQ(painted.back(), "10.0 of 10.0 MB");
  for (const auto& text : painted) EXPECT_TRUE(text.ends_with(" of 10.0 MB")) << text;
}

TEST(DownloadProgress, SaturatesInsteadOfWrappingAround) {
  DownloadProgress progress;
  progress.add(std::numeric_limits<std::uint64_t>::max() - 1);
  // Plain addition would wrap around to 3 here.
  progress.add(5);
  EXPECT_EQ(progress.downloaded(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(percent_downloaded(std::numeric_limits<std::uint64_t>::max() / 2,
                               std::numeric_limits<std::uint64_t>::max()),
            1u);  // the product saturates before the division
  // There is no percent for a total of zero, which would divide by zero, nor for more bytes than
  // the total.
  EXPECT_EQ(percent_downloaded(50, 200), 25u);
  EXPECT_EQ(percent_downloaded(0, 0), std::nullopt);
  EXPECT_EQ(percent_downloaded(201, 200), std::nullopt);
}

// The script checks for the element first, so it does nothing on a page without one.
TEST(DownloadProgress, TheScriptReplacesTheDownloadedLine) {
  EXPECT_EQ(progress_script("1.0 of 2.0 MB"),
            "var e=document.getElementById(\"downloaded\");if(e)e.textContent=\"1.0 of 2.0 MB\";");
}

}  // namespace
}  // namespace shell_core::updates

// The progress of one update download and the line of text that shows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell_core::updates {

// Belongs to one download and is used only from the thread that runs it.
class DownloadProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // Adds a received chunk; the count saturates at the largest value.
  void add(std::uint64_t chunk_length);
  std::uint64_t downloaded() const { return downloaded_; }

  // The text to show now, or nothing when the shown text may stand: it is
  // replaced at the first paint, when the whole percentage moves on, and once
  // 250 ms have passed since the last paint (or the clock went backwards).
  std::optional<std::string> repaint(std::optional<std::uint64_t> total, Clock::time_point now);

 private:
  std::uint64_t downloaded_ = 0;
  std::optional<Clock::time_point> last_paint_time_;
  std::optional<std::uint64_t> last_paint_percent_;
};

// The whole percentage downloaded, when the total is known, not zero and not
// below what was downloaded.
std::optional<std::uint64_t> percent_downloaded(std::uint64_t downloaded,
                                                std::optional<std::uint64_t> total);

// "12.3 of 45.6 MB" while the total is known and not exceeded, otherwise
// "12.3 MB downloaded" (megabytes of 2^20 bytes, one decimal).
std::string progress_text(std::uint64_t downloaded, std::optional<std::uint64_t> total);

// The script that puts `text` into the progress page's "downloaded" line.
// `text` is inserted as it is: progress texts hold only digits, full stops,
// spaces and letters.
std::string progress_script(std::string_view text);

}  // namespace shell_core::updates

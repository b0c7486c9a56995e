/*
 * Counts downloaded bytes and decides when the progress text is worth painting again. The caller
 * reports chunks to add() and asks repaint(), which answers with a new text or with nothing;
 * progress_script() wraps such a text in JavaScript for the page. Byte counts stop at the largest
 * 64-bit value instead of wrapping.
 */
#include "updates/download_progress.hpp"

#include <cstdio>
#include <limits>

namespace shell_core::updates {
namespace {

constexpr auto kRepaintInterval = std::chrono::milliseconds(250);
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

}  // namespace

void DownloadProgress::add(std::uint64_t chunk_length) {
  downloaded_ = chunk_length > kMax - downloaded_ ? kMax : downloaded_ + chunk_length;
}

std::optional<std::string> DownloadProgress::repaint(std::optional<std::uint64_t> total,
                                                     Clock::time_point now) {
  const auto percent = percent_downloaded(downloaded_, total);
  const bool first = !last_paint_time_.has_value();
  const bool percent_moved = percent.has_value() && percent != last_paint_percent_;
  // A time before the last paint also counts as due, so a clock set back cannot hold up painting.
  const bool interval_passed =
      !first && (now < *last_paint_time_ || now - *last_paint_time_ >= kRepaintInterval);
  if (!first && !percent_moved && !interval_passed) return std::nullopt;

  last_paint_time_ = now;
  last_paint_percent_ = percent;
  return progress_text(downloaded_, total);
}

std::optional<std::uint64_t> percent_downloaded(std::uint64_t downloaded,
                                                std::optional<std::uint64_t> total) {
  // A total of zero would divide by zero, and one below the bytes already here cannot be right;
  // both count as unknown.
  if (!total || *total == 0 || *total < downloaded) return std::nullopt;
  const std::uint64_t hundredfold = downloaded > kMax / 100 ? kMax : downloaded * 100;
  // Rounds down: 2 of 3 bytes give 200 / 3 = 66.
  return hundredfold / *total;
}

std::string progress_text(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  if (total && downloaded <= *total) {
    return megabytes(downloaded) + " of " + megabytes(*total) + " MB";
  }
  return megabytes(downloaded) + " MB downloaded";
}

std::string progress_script(std::string_view text) {
  // The text goes in unescaped, so it must hold no quote, backslash or line break.
  return "var e=document.getElementById(\"downloaded\");if(e)e.textContent=\"" + std::string(text) +
         "\";";
}

}  // namespace shell_core::updates

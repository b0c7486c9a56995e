/*
 * Splits seconds since 1970 into a UTC date and time with integer arithmetic, and prints the
 * result in two forms. Both formatters share that split, so they agree for the same count, which
 * the clock readers at the end can supply.
 */
#include "process/utc_time.hpp"

#include <chrono>
#include <cstdio>

namespace shell_core::process {

UtcDateTime utc_date_time(std::uint64_t seconds) {
  UtcDateTime result;
  const std::uint64_t time_of_day = seconds % 86400;
  result.hour = static_cast<unsigned>(time_of_day / 3600);
  result.minute = static_cast<unsigned>(time_of_day % 3600 / 60);
  result.second = static_cast<unsigned>(time_of_day % 60);

  // Era-based conversion: eras of 146097 days, counted from 0000-03-01 so
  // that the leap day ends a year.
  const auto days = static_cast<std::int64_t>(seconds / 86400) + 719468;
  // Second 0 gives days 719468: era 4, day 135080 of it, year 369 of the era, day 306 of that
  // year.
  const std::int64_t era = days / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Five months from March hold 153 days; day 306 gives index 10, hence January 1.
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;  // 0 = March
  result.day = static_cast<unsigned>(day_of_year - (153 * month_index + 2) / 5 + 1);
  result.month = static_cast<unsigned>(month_index < 10 ? month_index + 3 : month_index - 9);
  // January and February end a year begun in March, so they need one more: 369 + 1600 + 1 = 1970.
  result.year = year_of_era + era * 400 + (result.month <= 2 ? 1 : 0);
  return result;
}

std::string format_utc(std::uint64_t seconds) {
  const UtcDateTime t = utc_date_time(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u UTC",
                static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::string format_utc_stamp(std::uint64_t seconds) {
  const UtcDateTime t = utc_date_time(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld%02u%02u-%02u%02u%02u", static_cast<long long>(t.year),
                t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::optional<std::uint64_t> seconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // Tests the uncut count, since half a second before 1970 truncates to 0 seconds.
  if (since.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(seconds);
}

std::uint64_t now_or_epoch() {
  return seconds_since_epoch().value_or(0);
}

}  // namespace shell_core::process

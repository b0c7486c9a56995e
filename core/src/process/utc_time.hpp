// Calendar texts in UTC from seconds since 1970-01-01 00:00:00 UTC
// (proleptic Gregorian calendar), for log banners and file names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace shell_core::process {

struct UtcDateTime {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;

  bool operator==(const UtcDateTime&) const = default;
};

UtcDateTime utc_date_time(std::uint64_t seconds);

// "2026-12-14 16:56:51 UTC"
std::string format_utc(std::uint64_t seconds);

// "20261214-165651"
std::string format_utc_stamp(std::uint64_t seconds);

// The system clock in whole seconds since 1970; nothing when it reads earlier.
std::optional<std::uint64_t> seconds_since_epoch();

// The same, with a clock before 1970 read as 0.
std::uint64_t now_or_epoch();

}  // namespace shell_core::process

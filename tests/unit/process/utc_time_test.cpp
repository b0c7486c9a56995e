/*
 * Checks that one count of seconds since 1970 gives both a readable UTC text and a compact stamp.
 * Each table row goes through both formatters, so they must agree on the calendar date.
 */
#include "process/utc_time.hpp"

#include <gtest/gtest.h>

namespace shell_core::process {
namespace {

struct TimeCase {
  std::uint64_t seconds;
  const char* text;
  const char* stamp;
};

// Test names and failure messages show the case, not its bytes.
void PrintTo(const TimeCase& value, std::ostream* out) {
  *out << value.text;
}

class UtcTimeTest : public testing::TestWithParam<TimeCase> {};

TEST_P(UtcTimeTest, Formats) {
  EXPECT_EQ(format_utc(GetParam().seconds), GetParam().text);
  EXPECT_EQ(format_utc_stamp(GetParam().seconds), GetParam().stamp);
}

// 2000 has a 29 February and 2100 has none: 4107456000 is 28 February 2100, and 86400 seconds
// later it is already 1 March. The last two rows are one second apart and take the year to five
// digits, so the stamp grows by one character.
INSTANTIATE_TEST_SUITE_P(
    Moments, UtcTimeTest,
    testing::Values(TimeCase{0, "1970-01-01 00:00:00 UTC", "19700101-000000"},
                    TimeCase{1797267411, "2026-12-14 16:56:51 UTC", "20261214-165651"},
                    TimeCase{951782400, "2000-02-29 00:00:00 UTC", "20000229-000000"},
                    TimeCase{951868799, "2000-02-29 23:59:59 UTC", "20000229-235959"},
                    TimeCase{4107542400, "2100-03-01 00:00:00 UTC", "21000301-000000"},
                    TimeCase{4107456000, "2100-02-28 00:00:00 UTC", "21000228-000000"},
                    TimeCase{1709251199, "2024-02-29 23:59:59 UTC", "20240229-235959"},
                    TimeCase{253402300799, "9999-12-31 23:59:59 UTC", "99991231-235959"},
                    TimeCase{253402300800, "10000-01-01 00:00:00 UTC", "100000101-000000"}));

}  // namespace
}  // namespace shell_core::process

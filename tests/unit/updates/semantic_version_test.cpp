/*
 * Checks version parsing and ordering with two tables. The first pairs texts with whether the
 * parser must accept them; the second lists versions from lowest to highest and compares
 * neighbours. Ordering works on parsed values, so the second test also needs the parser to accept
 * its whole list.
 */
#include "updates/semantic_version.hpp"

#include <gtest/gtest.h>

namespace shell_core::updates {
namespace {

TEST(SemanticVersion, ReadsOnlyStrictVersions) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // The large numbers mark the edge of 64 bits: 18446744073709551615 is the highest value that
  // fits, and one more must be refused instead of wrapping to 0. Leading zeros are refused in the
  // core and in a numeric pre-release part ("01"), though a plain "0" is fine. Spaces and a
  // trailing line feed are not trimmed.
  const Case cases[] = {
      {"2.0.0", true},
      {"10.20.30", true},
      {"1.0.0-alpha", true},
      {"1.0.0-alpha.1", true},
      {"1.0.0-0.3.7", true},
      {"1.0.0-x-y-z.--", true},
      {"1.0.0+20130313144700", true},
      {"1.0.0-beta+exp.sha.5114f85", true},
      {"18446744073709551615.0.0", true},
      {"", false},
      {"2", false},
      {"2.0", false},
      {"2.0.0.0", false},
      {"v2.0.0", false},
      {" 2.0.0", false},
      {"2.0.0 ", false},
      {"02.0.0", false},
      {"2.00.0", false},
      {"2.0.-1", false},
      {"2.0.0-", false},
      {"2.0.0+", false},
      {"2.0.0-01", false},
      {"2.0.0-a..b", false},
      {"2.0.0-a_b", false},
      {"2.0.0+a+b", false},
      {"18446744073709551616.0.0", false},
      {"1.0.0-rc.1\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.valid);
  }
}

TEST(SemanticVersion, OrdersByPrecedence) {
  // Each version ranks strictly below the next one.
  const std::string_view ascending[] = {
      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
      "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0",
      "2.0.10",       "10.0.0",
  };
  // Fourteen versions give thirteen neighbouring pairs. A new version has to be inserted at its
  // rank, not appended.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + std::string(ascending[i + 1]));
    const auto lower = parse_semantic_version(ascending[i]);
    const auto higher = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher);
    // Comparing both ways catches an ordering that answers "less" whichever side comes first. The
    // pair beta.2 and beta.11 needs numeric comparison, as text would put 11 before 2.
    EXPECT_EQ(compare_precedence(*lower, *higher), std::strong_ordering::less);
    EXPECT_EQ(compare_precedence(*higher, *lower), std::strong_ordering::greater);
  }
  // Build metadata takes no part in precedence, so differing builds rank as equal.
  EXPECT_EQ(compare_precedence(*parse_semantic_version("2.0.0+build.1"),
                               *parse_semantic_version("2.0.0+build.2")),
            std::strong_ordering::equal);
}

}  // namespace
}  // namespace shell_core::updates

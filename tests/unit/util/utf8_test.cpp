/*
 * Checks how broken UTF-8 is repaired and how text is shortened without cutting a character in
 * half. One parameterised test passes each byte string to both decode_utf8_lossy and
 * is_valid_utf8, and a separate test covers cut_at_char_boundary.
 */
#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace shell_core::util {
namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string text;
};

// Test names and failure messages show the case, not its bytes.
void PrintTo(const DecodeCase& value, std::ostream* out) {
  *out << value.name;
}

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, ReplacesEachMaximalInvalidSubsequence) {
  EXPECT_EQ(decode_utf8_lossy(GetParam().bytes), GetParam().text);
  // Input is valid exactly when decoding leaves it unchanged, so the rows need no separate flag
  // for it.
  EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().bytes == GetParam().text);
}

// U+FFFD, the replacement character, in UTF-8.
const std::string R = "\xEF\xBF\xBD";

// The number of R shows where a sequence breaks off. E2 82 is a good start cut short and gives
// one; in ED A0 80 the A0 may not follow ED, so each byte is replaced alone, giving three.
INSTANTIATE_TEST_SUITE_P(
    Bytes, DecodeTest,
    testing::Values(DecodeCase{"ascii", "plain", "plain"},
                    DecodeCase{"nul_is_text", std::string("a\0b", 3), std::string("a\0b", 3)},
                    DecodeCase{"all_lengths", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                               "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                    DecodeCase{"stray_continuation", "a\x80z", "a" + R + "z"},
                    DecodeCase{"truncated_three_byte", "a\xE2\x82z", "a" + R + "z"},
                    DecodeCase{"truncated_at_end", "a\xF0\x9F\x98", "a" + R},
                    DecodeCase{"overlong_two_byte", "\xC0\xAF", R + R},
                    DecodeCase{"overlong_three_byte", "\xE0\x80\xAF", R + R + R},
                    DecodeCase{"surrogate", "\xED\xA0\x80", R + R + R},
                    DecodeCase{"beyond_u10ffff", "\xF4\x90\x80\x80", R + R + R + R},
                    DecodeCase{"invalid_lead", "\xFF\xFE", R + R},
                    DecodeCase{"lead_then_ascii", "\xC3(", R + "("}),
    [](const testing::TestParamInfo<DecodeCase>& param_info) {
      // GoogleTest accepts only letters, digits and underscores here, and the names must be
      // unique.
      return std::string(param_info.param.name);
    });

TEST(CutAtCharBoundary, NeverSplitsACharacter) {
  // The literal is split because "c" is a hex digit and would be read as part of \xAC. The euro
  // sign fills bytes 2 to 4 of 6, so a limit of 5 keeps it, while 3 and 4 fall back to 2.
  const std::string text =
      "ab\xE2\x82\xAC"
      "c";  // a b € c
  EXPECT_EQ(cut_at_char_boundary(text, 10), text);
  EXPECT_EQ(cut_at_char_boundary(text, 6), text);
  EXPECT_EQ(cut_at_char_boundary(text, 5), "ab\xE2\x82\xAC");
  EXPECT_EQ(cut_at_char_boundary(text, 4), "ab");
  EXPECT_EQ(cut_at_char_boundary(text, 3), "ab");
  EXPECT_EQ(cut_at_char_boundary(text, 0), "");
}

}  // namespace
}  // namespace shell_core::util

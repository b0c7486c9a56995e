/*
 * Feeds files of known bytes to read_tail and compares the returned text with the expected end of
 * the file. The cases run through one parameterized test that writes the content to a temporary
 * log and reads it back with a limit. They cover files below, at and above the limit, missing line
 * feeds, empty input and invalid UTF-8. A missing file and a folder are tried separately.
 */
#include "diagnostics/tail_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.hpp"

namespace shell_core::diagnostics {
namespace {

// Numbered lines of 10 bytes each ("0000000xx\n") up to `size` bytes.
std::string numbered_lines(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "%09zu\n", i);
    text += line;
  }
  // The last line may be cut: 65536 bytes are 6553 full lines and the first 6 bytes of the next.
  text.resize(size);
  return text;
}

struct TailCase {
  const char* name;
  std::string content;
  std::size_t limit;
  std::string expected;
};

// Test names and failure messages show the case, not its bytes.
void PrintTo(const TailCase& value, std::ostream* out) {
  *out << value.name;
}

class TailTest : public testing::TestWithParam<TailCase> {};

TEST_P(TailTest, ReadsTheEndFromAWholeLine) {
  orlo_test::TempDir dir;
  const auto path = dir.path() / "server-output.log";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before read_tail opens it.
  std::ofstream(path, std::ios::binary) << GetParam().content;
  EXPECT_EQ(read_tail(path, GetParam().limit), GetParam().expected);
}

const std::string k100 = numbered_lines(100);
const std::string k10000 = numbered_lines(10000);
// 100000 bytes whose line feeds do not fall on round offsets.
const std::string k100000 = "x" + numbered_lines(99999);
const std::string k65536 = numbered_lines(65536);

// The offset is file size minus limit. For 10000 bytes and a limit of 2048 it is 7952; the next
// line feed is at 7959, so the expected text starts at 7960 and has 2040 bytes.
std::string after_first_line_feed_from(const std::string& text, std::size_t offset) {
  return text.substr(text.find('\n', offset) + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TailTest,
    testing::Values(TailCase{"shorter_than_limit_is_whole", k100, 2048, k100},
                    TailCase{"exactly_the_limit_is_whole", k65536, 65536, k65536},
                    TailCase{"longer_starts_after_first_line_feed", k10000, 2048,
                             after_first_line_feed_from(k10000, 10000 - 2048)},
                    TailCase{"report_tail_of_100000_bytes", k100000, 65536,
                             after_first_line_feed_from(k100000, 34464)},
                    TailCase{"no_line_feed_is_kept_whole", std::string(5000, 'z'), 2048,
                             std::string(2048, 'z')},
                    TailCase{"line_feed_as_last_byte_gives_empty", std::string(5000, 'z') + "\n",
                             2048, ""},
                    TailCase{"empty_file", "", 2048, ""},
                    TailCase{"invalid_bytes_replaced", "ok\xFF\n", 2048, "ok\xEF\xBF\xBD\n"},
                    TailCase{"cut_character_is_dropped_with_the_partial_line",
                             "\xE2\x82\xAC\xE2\x82\xAC\nend\n", 8, "end\n"}),
    [](const testing::TestParamInfo<TailCase>& param_info) {
      // GoogleTest accepts letters, digits and underscores here, and the names must be unique
      // within the suite.
      return std::string(param_info.param.name);
    });

TEST(TailReader, MissingFileOrFolderGivesEmptyText) {
  orlo_test::TempDir dir;
  EXPECT_EQ(read_tail(dir.path() / "missing.log", 2048), "");
  EXPECT_EQ(read_tail(dir.path(), 2048), "");
}

}  // namespace
}  // namespace shell_core::diagnostics

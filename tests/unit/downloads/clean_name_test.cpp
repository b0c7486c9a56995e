/*
 * Runs clean_name over proposed destinations and compares the resulting file name. The last path
 * component is kept, control and reserved characters become underscores, and a name with nothing
 * left becomes download.
 */
#include "downloads/clean_name.hpp"

#include <gtest/gtest.h>

namespace shell_core::downloads {
namespace {

TEST(CleanName, MakesOneSafeFileNameFromTheProposedDestination) {
  struct Case {
    std::string_view proposed;
    std::string_view expected;
  };
  using namespace std::string_view_literals;
  // Backslashes are replaced, not treated as separators, so a\..\b.csv stays one name. The sv
  // suffix on the NUL case keeps the full length; a plain literal would end at the NUL.
  const Case cases[] = {
      {"a:b?.csv.", "a_b_.csv"},
      {"/root/Downloads/a:b?.csv.", "a_b_.csv"},
      {"report\t2024.csv", "report_2024.csv"},
      {"report\n2024.csv", "report_2024.csv"},
      {"\tleading-tab.csv", "_leading-tab.csv"},  // replaced before trimming
      {"...", "download"},
      {". . .  ", "download"},
      {"   ", "download"},
      {"", "download"},
      {"Übersicht März – 2024.pdf", "Übersicht März – 2024.pdf"},
      {"отчёт.csv", "отчёт.csv"},
      {"..", "download"},
      {".", "download"},
      {"exports/..", "download"},
      {"../../etc/passwd", "passwd"},
      {"/srv/exports/q1 totals.csv", "q1 totals.csv"},
      {"exports/", "download"},
      {"a\\..\\b.csv", "a_.._b.csv"},
      {"<>:\"|?*.txt", "_______.txt"},
      {"x\x7fy\u0085z\u009f.csv", "x_y_z_.csv"},
      {"bell\x07.csv", "bell_.csv"},
      {"with\0nul.csv"sv, "with_nul.csv"},
      {"bad\xff.csv", "bad\uFFFD.csv"},
      {"\u3000\u2003 wide-space.csv", "wide-space.csv"},
      {"name. . ", "name"},
      {".hidden", ".hidden"},
      {"  keep  inner  spaces.csv", "keep  inner  spaces.csv"},
  };
  for (const auto& c : cases) {
    const std::string name = clean_name(c.proposed);
    EXPECT_EQ(name, c.expected) << "proposed: " << c.proposed;
    // Checked for every case besides the expected text: the result must be a single component that
    // does not refer to a folder.
    EXPECT_EQ(name.find('/'), std::string::npos) << "proposed: " << c.proposed;
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
  }
}

}  // namespace
}  // namespace shell_core::downloads

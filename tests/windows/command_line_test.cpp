// What the Windows build hands CreateProcessW besides the arguments, whose
// round trip the supervisor tests check through a real child.
#include "os/win32/command_line.hpp"

#include <gtest/gtest.h>

namespace shell_core::os::win32 {
namespace {

// Tests how a child's environment and arguments are packed into the strings CreateProcessW takes.
// entries_of undoes the packing of an environment block: it cuts at each null character and stops
// at the empty entry that ends the block, so the result can be compared as a list.
std::vector<std::wstring> entries_of(const std::wstring& block) {
  std::vector<std::wstring> entries;
  for (std::size_t at = 0; at < block.size() && block[at] != L'\0';) {
    const auto end = block.find(L'\0', at);
    entries.push_back(block.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

TEST(EnvironmentBlock, AddsTheServersVariablesOverTheShellsWithoutRegardToCase) {
  // DB_PATH replaces db_path=old, and the entries come out sorted without regard to case.
  const std::wstring block =
      environment_block({L"=C:=C:\\shop", L"Path=C:\\windows", L"db_path=old", L"TEMP=C:\\temp"},
                        {{L"UI_DIST_DIR", L"C:\\app\\ui"}, {L"DB_PATH", L"C:\\data\\shop.db"}});
  EXPECT_TRUE(block.ends_with(std::wstring(2, L'\0')));
  EXPECT_EQ(
      entries_of(block),
      (std::vector<std::wstring>{L"=C:=C:\\shop", L"DB_PATH=C:\\data\\shop.db", L"Path=C:\\windows",
                                 L"TEMP=C:\\temp", L"UI_DIST_DIR=C:\\app\\ui"}));
  EXPECT_EQ(environment_block({}, {}), std::wstring(2, L'\0'));
}

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(command_line(L"C:\\app\\node.exe", {L"--flag", L"two words", L"", L"a\\\"b", L"end\\"}),
            L"\"C:\\app\\node.exe\" --flag \"two words\" \"\" \"a\\\\\\\"b\" end\\");
}

}  // namespace
}  // namespace shell_core::os::win32

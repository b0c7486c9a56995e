// The folders the Windows build keeps its files in, from the system's
// known folders.
#include <gtest/gtest.h>

#include "paths.hpp"
#include "windows_test_support.hpp"

namespace shell_platform::win32 {
namespace {

namespace fs = std::filesystem;

// Compares the folders found through the system with those the user's environment variables name,
// then checks that the application's folders are built beneath them. from_environment supplies the
// second opinion and gives an empty path for a variable that is not set.
fs::path from_environment(const wchar_t* name) {
  wchar_t value[4096] = {};
  const DWORD length = ::GetEnvironmentVariableW(name, value, 4096);
  return length == 0 ? fs::path() : fs::path(std::wstring(value, length));
}

TEST(KnownFolders, AreTheUsersOwn) {
  const struct {
    KnownFolder folder;
    fs::path expected;
  } cases[] = {
      {KnownFolder::roaming_app_data, from_environment(L"APPDATA")},
      {KnownFolder::local_app_data, from_environment(L"LOCALAPPDATA")},
      {KnownFolder::desktop, from_environment(L"USERPROFILE") / "Desktop"},
  };
  for (const auto& c : cases) {
    const auto found = known_folder(c.folder);
    ASSERT_TRUE(found) << c.expected;
    EXPECT_FALSE(c.expected.empty());
    // Asks whether both paths lead to the same folder, so a difference in case or spelling does
    // not matter.
    EXPECT_TRUE(fs::equivalent(found.value(), c.expected)) << orlo_test::narrow(found.value());
    EXPECT_TRUE(fs::is_directory(found.value()));
  }
}

TEST(KnownFolders, PlaceTheApplicationsFiles) {
  const auto roaming = known_folder(KnownFolder::roaming_app_data).value();
  const auto local = known_folder(KnownFolder::local_app_data).value();
  // Configuration lies in the roaming folder, data and logs in the local one.
  EXPECT_EQ(user_config_folder("app.orlo.admin").value(), roaming / "app.orlo.admin");
  EXPECT_EQ(user_data_folder("app.orlo.admin").value(), local / "app.orlo.admin");
  EXPECT_EQ(user_log_folder("app.orlo.admin").value(), local / "app.orlo.admin" / "logs");
  EXPECT_EQ(user_data_root().value(), local);
  EXPECT_EQ(desktop_folder().value(), known_folder(KnownFolder::desktop).value());
  EXPECT_EQ(user_config_folder("").error().message, "unknown path");
  // No program x is needed: only the folder part of its path is compared.
  EXPECT_EQ(executable_folder().value(), orlo_test::test_program(L"x").parent_path());
}

}  // namespace
}  // namespace shell_platform::win32

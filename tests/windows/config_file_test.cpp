// shell-config.json on Windows: the reading rules, the exact text written,
// and a replacement that never leaves half a file.
#include "config/config_file.hpp"

#include <gtest/gtest.h>

#include "fake_application.hpp"
#include "os/files.hpp"
#include "windows_test_support.hpp"

namespace shell_core::config {
namespace {

namespace fs = std::filesystem;
using orlo_test::read_file;
using orlo_test::write_file;

// Exercises the reading and saving of shell-config.json on real files in a temporary folder,
// because sharing modes, attributes and process ids are the system's own. Each test puts a file or
// an obstacle in place, calls read_config or write_config, and then looks at the value returned or
// the text on disk. Reading has no error to report: what it rejects comes back as an empty
// configuration. Saving does, and error_text turns its result into one string so that success and
// failure compare alike.
std::string error_text(const shell_platform::Result<void>& result) {
  return result ? "success" : result.error().message;
}

class WindowsConfigFile : public testing::Test {
 protected:
  // Declared first because the application and the paths below are built from it, and members are
  // initialised in the order of declaration.
  orlo_test::WindowsTempDir temp;
  orlo_test::FakeApplication app{temp.path()};
  fs::path folder = temp.path() / "config" / "app.orlo.client";
  fs::path file = folder / "shell-config.json";

  std::vector<std::string> strays() const {
    std::vector<std::string> names;
    // A folder that cannot be listed counts as having no strays.
    for (const auto& name : os::entry_names(folder).value_or(std::vector<std::string>{})) {
      if (name != "shell-config.json") names.push_back(name);
    }
    return names;
  }
};

TEST_F(WindowsConfigFile, ReadsByTheToleranceRules) {
  // One bad part rejects the whole file: "Dev" in the wrong case also loses the valid serverUrl
  // beside it. Unknown keys and outer white space are accepted, and an array is read by position.
  // A byte order mark, a repeated key, invalid UTF-8 and text after the end are not.
  const struct {
    std::string text;
    ShellConfig expected;
  } cases[] = {
      {"{\n  \"serverUrl\": \"http://10.0.0.5:4200\",\n  \"serverLaunch\": \"dev\"\n}",
       {"http://10.0.0.5:4200", LaunchMode::dev}},
      {"\r\n\t {\"serverUrl\": \"http://a\"} \r\n", {"http://a", std::nullopt}},
      {R"(["http://a", "bundled"])", {"http://a", LaunchMode::bundled}},
      {R"({"serverUrl": "http://a", "theme": {"x": [1, 2]}})", {"http://a", std::nullopt}},
      {R"({"serverUrl": null, "serverLaunch": null})", {}},
      {"\xEF\xBB\xBF{\"serverUrl\": \"http://a\"}", {}},
      {R"({"serverUrl": "http://a", "serverLaunch": "Dev"})", {}},
      {R"({"serverUrl": "http://a", "serverUrl": "http://b"})", {}},
      {R"({"serverUrl": 5})", {}},
      {R"({"ServerUrl": "http://a"})", {}},
      {R"(["http://a"])", {}},
      {"{\"serverUrl\": \"http://\xFF\"}", {}},
      {R"({"serverUrl": "http://a"} x)", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    EXPECT_EQ(read_config(app), c.expected) << c.text;
  }
  fs::remove(file);
  EXPECT_EQ(read_config(app), ShellConfig{});
  fs::create_directories(file);  // a folder where the file belongs
  EXPECT_EQ(read_config(app), ShellConfig{});
}

TEST_F(WindowsConfigFile, WritesExactlyFourLinesWithLineFeedsAndNoTemporaryLeftBehind) {
  ASSERT_TRUE(write_config(app, ShellConfig{"http://\xC3\xA9t\xC3\xA9\"\\", std::nullopt}));
  // The accented letters stay as their two UTF-8 bytes; only the quote and the backslash are
  // escaped. No line feed follows the closing brace.
  EXPECT_EQ(
      read_file(file),
      "{\n  \"serverUrl\": \"http://\xC3\xA9t\xC3\xA9\\\"\\\\\",\n  \"serverLaunch\": null\n}");
  ASSERT_TRUE(write_config(app, ShellConfig{std::nullopt, LaunchMode::bundled}));
  EXPECT_EQ(read_file(file), "{\n  \"serverUrl\": null,\n  \"serverLaunch\": \"bundled\"\n}");
  EXPECT_TRUE(strays().empty());
}

// A reader that shares deletion (as the shell's own readers and most
// editors do) does not stop a save; one that shares nothing does, and the
// previous file stays whole.
TEST_F(WindowsConfigFile, ASaveReplacesTheFileWholeOrNotAtAll) {
  const std::string previous =
      "{\n  \"serverUrl\": \"http://kept\",\n  \"serverLaunch\": \"dev\"\n}";
  const ShellConfig replacement{"http://new", LaunchMode::bundled};
  struct Case {
    const char* what;
    DWORD attributes;
    DWORD share;  // of a handle held open on the file during the save; ~0u: none
    bool saved;
  };
  // Sharing of deletion decides the outcome, since the save takes the name away from the existing
  // file: a reader that shares reading and writing still blocks it.
  const Case cases[] = {
      {"nobody holds it", FILE_ATTRIBUTE_NORMAL, ~0u, true},
      {"a reader sharing everything", FILE_ATTRIBUTE_NORMAL,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
      {"a reader sharing no deletion", FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE,
       false},
      {"a reader sharing nothing", FILE_ATTRIBUTE_NORMAL, 0, false},
      {"a read-only file", FILE_ATTRIBUTE_READONLY, ~0u, false},
  };
  for (const auto& c : cases) {
    ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Written anew for each row, since a successful save has replaced the text. The file has to be
    // writable for this, so the row's attributes are set only afterwards.
    write_file(file, previous);
    ::SetFileAttributesW(file.c_str(), c.attributes);
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.share != ~0u) {
      held = ::CreateFileW(file.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.what;
    }
    const std::string answer = error_text(write_config(app, replacement));
    // Closed before the file is read back; a handle that shares nothing would keep the checks
    // below from opening it.
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (c.saved) {
      EXPECT_EQ(answer, "success") << c.what;
      EXPECT_EQ(read_config(app), replacement) << c.what;
    } else {
      // The system's own text, one line.
      EXPECT_NE(answer, "success") << c.what;
      EXPECT_EQ(answer.find('\n'), std::string::npos) << c.what;
      EXPECT_EQ(read_file(file), previous) << c.what;
    }
    // Holds for both outcomes: a save that fails must also remove its own temporary file.
    EXPECT_EQ(strays(), std::vector<std::string>{}) << c.what << ": " << answer;
  }
}

TEST_F(WindowsConfigFile, AFolderThatCannotBeMadeFailsWithTheSystemsText) {
  write_file(folder, "a file where the folder belongs");
  const std::string answer = error_text(write_config(app, ShellConfig{"http://a", std::nullopt}));
  EXPECT_NE(answer, "success");
  EXPECT_FALSE(answer.empty());
  EXPECT_EQ(read_file(folder), "a file where the folder belongs");
}

TEST_F(WindowsConfigFile, ASaveRemovesTheTemporaryFilesOfWritersThatHaveGone) {
  // Runs while the save is made, so that its id belongs to a living writer whose temporary file
  // must stay.
  auto alive = orlo_test::start_process(orlo_test::test_program(L"stand_in_server.exe"), L"sleep");
  // Windows gives processes ids that are multiples of four: 3 never runs.
  const struct {
    // A name counts only as this file's name, a process id, a dash and a number: "3-x" has no
    // number, and .other.json belongs to another file.
    std::string name;
    bool removed;
  } cases[] = {
      {".shell-config.json.3-0.tmp", true},
      {".shell-config.json.3-17.tmp", true},
      {".shell-config.json." + std::to_string(alive.id) + "-0.tmp", false},
      {".shell-config.json.3-x.tmp", false},
      {".other.json.3-0.tmp", false},
  };
  for (const auto& c : cases) write_file(folder / c.name, "{\n  \"serverUrl\": ");
  ASSERT_TRUE(write_config(app, ShellConfig{"http://a", std::nullopt}));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
}

}  // namespace
}  // namespace shell_core::config

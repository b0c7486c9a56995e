/*
 * Exercises reading and saving the shell's configuration against real files in a fresh temporary
 * folder per test, with a fake application supplying the folder paths. Tests put a file, a folder
 * or wrong permissions in place, call read_config or write_config, then look at the disk directly
 * as well as reading the value back. A read answers the default for whatever it cannot use, while
 * a save answers an error and must leave the old content whole. Saves that need another user or a
 * lowered limit run in a forked child, which sends its error text back through a pipe.
 */
#include "config/config_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include "fake_application.hpp"
#include "temp_dir.hpp"
#include "util/read_file.hpp"

namespace shell_core::config {
namespace {

namespace fs = std::filesystem;

// A failed read becomes a text no expected content equals, so a missing file shows up as a failed
// comparison.
std::string read_file(const fs::path& path) {
  return util::read_whole_file(path).value_or("(unreadable)");
}

// The stream is a temporary that closes at the end of its statement, so the content is on disk
// before the caller's next step.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Expected messages come from the running system, so the tests do not depend on its wording or
// language.
std::string os_text(int code) {
  return std::system_category().message(code);
}

// Runs `work` in a child process and hands back the text it produced, so a
// test can change the process's limits or user without touching the runner.
std::string in_child_process(const std::function<std::string()>& work) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    const std::string answer = work();
    // Leaving through _exit keeps the child from returning into the test runner, where its copy of
    // the fixture would remove the folder the parent still uses.
    if (::write(pipe_ends[1], answer.data(), answer.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string answer;
  char buffer[256];
  // The read ends when no write end is left open, which is why the parent closed its own first.
  // Draining the pipe before waitpid also keeps a child with a long answer from blocking on a full
  // pipe.
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return answer;
}

// Permissions do not bind the superuser: a test run as root checks them as
// the user "nobody", in a child process.
constexpr uid_t kNobody = 65534;

std::string as_ordinary_user(const std::function<std::string()>& work) {
  if (::geteuid() != 0) return work();
  return in_child_process([&] {
    // The group has to change first: once the user is no longer root, the process may not change
    // its group.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return std::string("setuid failed");
    return work();
  });
}

std::string error_text(const shell_platform::Result<void>& result) {
  return result ? "success" : result.error().message;
}

// Members are initialised in the order they are declared, so temp must stay above app, folder and
// file, which are built from its path.
class ConfigFile : public ::testing::Test {
 protected:
  orlo_test::TempDir temp;
  orlo_test::FakeApplication app{temp.path()};
  fs::path folder = temp.path() / "config" / "app.orlo.client";
  fs::path file = folder / "shell-config.json";

  // Everything in the folder besides the file itself: no temporary file may
  // outlive a write.
  std::vector<std::string> strays() const {
    std::vector<std::string> names;
    std::error_code ignored;
    // With the error code given, a folder that does not exist yields no entries instead of an
    // exception, so strays() is then empty.
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
      if (entry.path() != file) names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(ConfigFile, LivesInTheConfigFolderUnderTheIdentifier) {
  EXPECT_EQ(config_path(app).value(), file);
}

TEST_F(ConfigFile, NoFileReadsAsTheDefaultAndTheFirstSaveCreatesFolderAndFile) {
  EXPECT_EQ(read_config(app), ShellConfig{});
  // Reading must not create the folder; the first save does that.
  EXPECT_FALSE(fs::exists(folder));

  const ShellConfig saved{"http://10.0.0.5:4200", std::nullopt};
  ASSERT_TRUE(write_config(app, saved));
  EXPECT_EQ(read_file(file),
            "{\n  \"serverUrl\": \"http://10.0.0.5:4200\",\n  \"serverLaunch\": null\n}");
  EXPECT_EQ(read_config(app), saved);
  EXPECT_TRUE(strays().empty());
}

// A save does not merge with what was there: "theme" disappears, and "serverLaunch" goes from
// "dev" to null because the new value has none.
TEST_F(ConfigFile, ASaveReplacesTheWholeFileAndDropsUnknownKeys) {
  write_file(file, R"({"serverUrl": "http://old", "theme": "dark", "serverLaunch": "dev"})");
  EXPECT_EQ(read_config(app), (ShellConfig{"http://old", LaunchMode::dev}));

  ASSERT_TRUE(write_config(app, ShellConfig{"http://new", std::nullopt}));
  EXPECT_EQ(read_file(file), "{\n  \"serverUrl\": \"http://new\",\n  \"serverLaunch\": null\n}");
}

TEST_F(ConfigFile, ASaveKeepsThePermissionsOfThePreviousFile) {
  write_file(file, "{}");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_config(app, ShellConfig{"http://a", std::nullopt}));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A writer killed between making its temporary file and the rename leaves
// the file behind; the next save clears those of writers that have gone.
TEST_F(ConfigFile, ASaveRemovesTheTemporaryFilesOfWritersThatHaveGone) {
  // The child ends at once and is collected, so its number no longer belongs to a process. Without
  // the waitpid it would linger as an ended process that still has an entry.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone);
  // The test's own parent serves as a writer that is still running.
  const std::string alive = std::to_string(::getppid());

  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {".shell-config.json." + dead + "-0.tmp", true},
      {".shell-config.json." + dead + "-17.tmp", true},
      {".shell-config.json." + alive + "-0.tmp", false},  // still being written
      {".shell-config.json." + dead + "-x.tmp", false},   // not a name the writer makes
      {".shell-config.json." + dead + ".tmp", false},
      {".other.json." + dead + "-0.tmp", false},  // another file's
  };
  // Each leftover holds JSON cut off in the middle, as an interrupted write would leave it.
  for (const auto& c : cases) write_file(folder / c.name, "{\n  \"serverUrl\": ");

  ASSERT_TRUE(write_config(app, ShellConfig{"http://a", std::nullopt}));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
  EXPECT_EQ(read_config(app), (ShellConfig{"http://a", std::nullopt}));
}

// One broken rule discards the whole file: the second text has a usable address, yet "Dev" with a
// capital makes the address read as unset too.
TEST_F(ConfigFile, AFileThatBreaksARuleReadsAsTheDefault) {
  const std::string texts[] = {
      "\xEF\xBB\xBF{\"serverUrl\": \"http://a\"}",
      R"({"serverUrl": "http://a", "serverLaunch": "Dev"})",
      R"({"serverUrl": "http://a", "serverUrl": "http://b"})",
      "{\"serverUrl\": \"http://\xFF\"}",
      "",
  };
  for (const auto& text : texts) {
    write_file(file, text);
    EXPECT_EQ(read_config(app), ShellConfig{}) << text;
  }
}

TEST_F(ConfigFile, AnUnreadableFileReadsAsTheDefault) {
  fs::create_directories(file);  // a folder where the file belongs
  EXPECT_EQ(read_config(app), ShellConfig{});
}

TEST_F(ConfigFile, AnUnknownFolderReadsAsTheDefaultAndFailsToWrite) {
  app.fail_path("config");
  EXPECT_EQ(read_config(app), ShellConfig{});
  // The platform's own error text reaches the caller unchanged, from the save as well as from
  // config_path.
  EXPECT_EQ(error_text(write_config(app, ShellConfig{"http://a", std::nullopt})), "unknown path");
  EXPECT_EQ(config_path(app).error().message, "unknown path");
}

// Each failure answers with the operating system's text and leaves what was
// there before, with no temporary file behind.
TEST_F(ConfigFile, AFailedWriteKeepsThePreviousFile) {
  const std::string previous =
      "{\n  \"serverUrl\": \"http://kept\",\n  \"serverLaunch\": \"dev\"\n}";
  // With 300 characters in the address, the new text cannot fit in the 100 bytes the last case
  // allows, so that write fails after it has begun.
  const ShellConfig replacement{std::string(300, 'x'), LaunchMode::bundled};

  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<std::string()> write;  // the error text
    std::string expected;
  };
  const Case cases[] = {
      {"read-only folder", [&] { ::chmod(folder.c_str(), 0555); },
       [&] { return as_ordinary_user([&] { return error_text(write_config(app, replacement)); }); },
       os_text(EACCES)},
      {"read-only file in a folder the writer owns",
       [&] {
         ::chmod(file.c_str(), 0444);
         // Nobody becomes the owner of the folder and could therefore rename a new file over the
         // old one. The expected EACCES shows that a save respects the read-only mode of the file
         // itself.
         if (::geteuid() == 0) {
           ::chown(folder.c_str(), kNobody, kNobody);
           ::chown(file.c_str(), kNobody, kNobody);
         }
       },
       [&] { return as_ordinary_user([&] { return error_text(write_config(app, replacement)); }); },
       os_text(EACCES)},
      {"disk full half-way (file size limit)", [] {},
       [&] {
         // The signal setting and the limit last as long as the process, so they are confined to a
         // child.
         return in_child_process([&] {
           ::signal(SIGXFSZ, SIG_IGN);
           // Growing a file past this limit raises SIGXFSZ, which ends a process by default. With
           // the signal ignored, the write fails with EFBIG instead.
           const rlimit limit{100, RLIM_INFINITY};
           ::setrlimit(RLIMIT_FSIZE, &limit);
           return error_text(write_config(app, replacement));
         });
       },
       os_text(EFBIG)},
  };
  for (const auto& c : cases) {
    // The old content goes in while the permissions are still normal; prepare() then takes them
    // away, and they are restored after the write so that the checks and the next case can use the
    // folder.
    write_file(file, previous);
    c.prepare();
    EXPECT_EQ(c.write(), c.expected) << c.what;
    ::chmod(folder.c_str(), 0755);
    ::chmod(file.c_str(), 0644);
    EXPECT_EQ(read_file(file), previous) << c.what;
    EXPECT_EQ(read_config(app), (ShellConfig{"http://kept", LaunchMode::dev})) << c.what;
    EXPECT_TRUE(strays().empty()) << c.what;
  }
}

TEST_F(ConfigFile, AFolderThatCannotBeCreatedOrAFileThatCannotBeReplacedFails) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::vector<int> codes;  // any of these errors is the right answer
  };
  const Case cases[] = {
      {"a file where the folder belongs",
       [&] { write_file(folder, "not a folder"); },
       {ENOTDIR, EEXIST}},
      {"a folder where the file belongs",
       [&] { fs::create_directories(file / "inside"); },
       {EISDIR}},
  };
  for (const auto& c : cases) {
    // The first case leaves a plain file where the second needs a folder, so each starts without
    // either.
    fs::remove_all(temp.path() / "config");
    c.prepare();
    const std::string text = error_text(write_config(app, ShellConfig{"http://a", std::nullopt}));
    bool known = false;
    for (int code : c.codes) known = known || text == os_text(code);
    EXPECT_TRUE(known) << c.what << ": " << text;
    // Skipped for the first case, where the folder's path is a file. In the second, the folder in
    // the way must keep its content.
    if (fs::is_directory(folder)) {
      EXPECT_TRUE(fs::exists(file / "inside")) << c.what;
    }
  }
}

}  // namespace
}  // namespace shell_core::config

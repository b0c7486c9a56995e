/*
 * Saves diagnostics reports to a temporary Desktop folder and compares their text with what each
 * role should get. The tests arrange the inputs a report draws on: the saved configuration, the
 * server's log and its archives, the window events held in the application's state, and the page
 * sandbox setting. The moment is passed in rather than read from the clock, so file names and
 * stamps can be written out in full. Further tests cover the limit on window events and the
 * listing of archives by themselves.
 */
#include "diagnostics/report.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "config/config_file.hpp"
#include "diagnostics/archive_list.hpp"
#include "diagnostics/save_report.hpp"
#include "diagnostics/window_events.hpp"
#include "fake_application.hpp"
#include "shell_core/build_info.hpp"
#include "temp_dir.hpp"
#include "util/read_file.hpp"

namespace shell_core::diagnostics {
namespace {

namespace fs = std::filesystem;
using process::SupervisorStatus;
using state::Role;

// 2026-12-14 16:56:51 UTC
constexpr std::uint64_t kMoment = 1797267411;
// Taken from the build's own constants, so the expected reports hold on whichever system and
// architecture the tests are built for.
const std::string kSystem =
    "System: " + std::string(build_info::kTargetOs) + " " + std::string(build_info::kTargetArch);

// Every role is tested with the same fake application, so the log path is the same for admin,
// client and tv; the role passed to save() is what changes the report.
class SaveReportTest : public testing::Test {
 protected:
  orlo_test::TempDir dir;
  orlo_test::FakeApplication app{dir.path()};
  fs::path logs = dir.path() / "data" / "app.orlo.client" / "logs";
  fs::path log = logs / "server-output.log";

  // The platform creates a missing Desktop folder when it looks it up.
  void SetUp() override { fs::create_directories(dir.path() / "desktop"); }

  // Saves at the fixed moment and returns the report's text. The answer of save_diagnostics_at is
  // a bare file name, which is checked here and then looked up in the Desktop folder.
  std::string save(Role role, std::optional<SupervisorStatus> status) {
    auto saved = save_diagnostics_at(app, role, status, kMoment);
    EXPECT_TRUE(saved.ok()) << saved.error().message;
    // EXPECT_TRUE records a failure but carries on, so this return keeps value() from being called
    // on an error.
    if (!saved) return {};
    EXPECT_EQ(saved.value(), report_file_name(role, kMoment));
    return util::read_whole_file(dir.path() / "desktop" / saved.value()).value_or("(missing)");
  }
  void put(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
};

TEST_F(SaveReportTest, FileNameCarriesRoleAndUtcStamp) {
  EXPECT_EQ(report_file_name(Role::client, kMoment), "orlo-diagnostics-client-20261214-165651.txt");
  // Zero is a valid moment, the start of 1970, and not a sign that the time is unknown.
  EXPECT_EQ(report_file_name(Role::admin, 0), "orlo-diagnostics-admin-19700101-000000.txt");
}

TEST_F(SaveReportTest, ClientWithASavedAddressWritesEightLines) {
  ASSERT_TRUE(config::write_config(app, {"http://shop.local:4200", std::nullopt}).ok());
  // The log exists, so its absence from the report is due to the role and not to a missing file.
  put(log, "not shown on a client\n");
  EXPECT_EQ(save(Role::client, std::nullopt),
            "Orlo shell diagnostics\n"
            "Generated at: 2026-12-14 16:56:51 UTC\n"
            "Role: client\n"
            "Shell version: 2.0.0\n" +
                kSystem +
                "\n"
                "Server URL: http://shop.local:4200\n"
                "Supervisor: not supervised\n"
                "Page sandbox: on\n");
}

// Without a saved address a tv has nothing to fall back on, whereas an admin shows the local
// server.
TEST_F(SaveReportTest, TvWithoutAnAddressShowsNotSet) {
  const std::string text = save(Role::tv, std::nullopt);
  EXPECT_NE(text.find("\nRole: tv\nShell version: 2.0.0\n"), std::string::npos);
  EXPECT_NE(text.find("\nServer URL: not set\nSupervisor: not supervised\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("Supervisor: not supervised\nPage sandbox: on\n"));
}

// A missing log is no failure: the section keeps its headings, the archive list says "none", and
// the tail is a single empty line.
TEST_F(SaveReportTest, AdminWithoutLogShowsTheLocalServerAndAnEmptyTail) {
  EXPECT_EQ(save(Role::admin, SupervisorStatus::not_started),
            "Orlo shell diagnostics\n"
            "Generated at: 2026-12-14 16:56:51 UTC\n"
            "Role: admin\n"
            "Shell version: 2.0.0\n" +
                kSystem +
                "\n"
                "Server URL: http://127.0.0.1:4200\n"
                "Supervisor: not-started\n"
                "Page sandbox: on\n"
                "\n"
                "Server output log: " +
                log.string() +
                "\n"
                "Archives:\n"
                "  none\n"
                "\n"
                "Last 65536 bytes of server output:\n"
                "\n");
}

TEST_F(SaveReportTest, WindowEventsComeAfterThePageSandboxAndBeforeTheServerOutput) {
  auto events = std::make_shared<WindowEvents>();
  // The state shares ownership of the list, so events added later through this pointer appear in
  // the next report.
  ASSERT_TRUE(app.state().manage(events));
  // No event: the report as before.
  EXPECT_TRUE(save(Role::client, std::nullopt).ends_with("Page sandbox: on\n"));
  events->add({kMoment, "main", "the page's process crashed at http://10.0.0.5:4200/orders",
               "showed orlo://app/index.html?outage=1"});
  // 61 seconds after 16:56:51 is 16:57:52, so the two stamps differ in minutes and in seconds.
  events->add({kMoment + 61, "tv", "the page stopped answering at http://10.0.0.5:4200/tv",
               "reloaded after 30 s without an answer"});
  const std::string text = save(Role::admin, SupervisorStatus::running);
  EXPECT_NE(text.find("Supervisor: running\n"
                      "Page sandbox: on\n"
                      "\n"
                      "Window events:\n"
                      "  2026-12-14 16:56:51 UTC main: the page's process crashed at "
                      "http://10.0.0.5:4200/orders; showed orlo://app/index.html?outage=1\n"
                      "  2026-12-14 16:57:52 UTC tv: the page stopped answering at "
                      "http://10.0.0.5:4200/tv; reloaded after 30 s without an answer\n"
                      "\n"
                      "Server output log: "),
            std::string::npos)
      << text;
}

TEST(WindowEventsTest, KeepsTheNewestHundred) {
  WindowEvents events;
  for (int number = 0; number < 150; ++number) {
    events.add({static_cast<std::uint64_t>(number), "main", std::to_string(number), "showed"});
  }
  const auto kept = events.list();
  // Stops the test here if the count is wrong, since front() and back() need a list that is not
  // empty.
  ASSERT_EQ(kept.size(), WindowEvents::kKept);
  // Of the numbers 0 to 149 the newest 100 stay, so the oldest one left is 150 - 100 = 50.
  EXPECT_EQ(kept.front().what, "50");
  EXPECT_EQ(kept.back().what, "149");
}

// Archives are ordered by number, so 2 comes before 10 although "10" sorts first as text. The name
// ending in "+2" gets no line of its own beside "2", and names without a number or of another log
// are left out.
TEST_F(SaveReportTest, AdminListsArchivesInOrderAndTheTail) {
  ASSERT_TRUE(config::write_config(app, {"http://saved:1", std::nullopt}).ok());
  // The log ends without a line feed, and the report adds one.
  put(log, "--- spawn ---\nlast line without line feed");
  put(logs / "server-output.log.10", std::string(10, 'x'));
  put(logs / "server-output.log.2", std::string(2000, 'x'));
  put(logs / "server-output.log.+2", "same generation");
  put(logs / "server-output.log.x", "ignored");
  put(logs / "other.log.1", "ignored");
  EXPECT_EQ(save(Role::admin, SupervisorStatus::backoff),
            "Orlo shell diagnostics\n"
            "Generated at: 2026-12-14 16:56:51 UTC\n"
            "Role: admin\n"
            "Shell version: 2.0.0\n" +
                kSystem +
                "\n"
                "Server URL: http://saved:1\n"
                "Supervisor: backoff\n"
                "Page sandbox: on\n"
                "\n"
                "Server output log: " +
                log.string() +
                "\n"
                "Archives:\n"
                "  server-output.log.2 (2000 bytes)\n"
                "  server-output.log.10 (10 bytes)\n"
                "\n"
                "Last 65536 bytes of server output:\n"
                "--- spawn ---\n"
                "last line without line feed\n");
}

TEST_F(SaveReportTest, AdminTailIsTheLast64KiBFromAWholeLine) {
  std::string content;
  for (int i = 0; content.size() < 100000; ++i) content += "line " + std::to_string(i) + "\n";
  put(log, content);
  const std::string text = save(Role::admin, SupervisorStatus::running);
  const std::string heading = "Last 65536 bytes of server output:\n";
  const std::string tail = text.substr(text.find(heading) + heading.size());
  const auto start = content.size() - 65536;
  EXPECT_EQ(tail, content.substr(content.find('\n', start) + 1));
}

// When the log's place is unknown, the whole section goes, archives included, but the report is
// still saved.
TEST_F(SaveReportTest, AdminWithAnUnresolvableLogFolderHasNoOutputSection) {
  app.fail_path("log");
  EXPECT_TRUE(save(Role::admin, SupervisorStatus::running)
                  .ends_with("Supervisor: running\nPage sandbox: on\n"));
}

TEST_F(SaveReportTest, APageSandboxThatIsOffSaysWhy) {
  app.set_page_sandbox({false, "bubblewrap is not installed (/usr/bin/bwrap)"});
  for (const Role role : {Role::admin, Role::client, Role::tv}) {
    // Only the admin is given a supervisor status, as elsewhere in these tests; the sandbox line
    // must be the same with and without one.
    EXPECT_NE(
        save(role, role == Role::admin ? std::optional(SupervisorStatus::running) : std::nullopt)
            .find("\nPage sandbox: off: bubblewrap is not installed (/usr/bin/bwrap)\n"),
        std::string::npos)
        << state::name(role);
  }
}

// The stamp in the file name counts whole seconds, so both saves use one name. The address changes
// in between to show that the second text is the one kept.
TEST_F(SaveReportTest, ASecondSaveInTheSameSecondReplacesTheFirst) {
  save(Role::client, std::nullopt);
  ASSERT_TRUE(config::write_config(app, {"http://later", std::nullopt}).ok());
  EXPECT_NE(save(Role::client, std::nullopt).find("Server URL: http://later\n"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "desktop"), {}), 1);
}

TEST_F(SaveReportTest, FailuresRejectWithTheirText) {
  // An absent moment stands for a clock that gives no usable time, and it is refused before a
  // report is named.
  EXPECT_EQ(save_diagnostics_at(app, Role::client, std::nullopt, std::nullopt).error().message,
            "the system clock reads a time before 1970-01-01");

  // The Desktop folder is still empty here, which this call needs in order to remove it. The plain
  // file put in its place lets the folder's path be found while the write fails.
  fs::remove(dir.path() / "desktop");
  put(dir.path() / "desktop", "a file where the folder should be");
  const auto blocked = save_diagnostics_at(app, Role::client, std::nullopt, kMoment);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message, "Not a directory");

  // Now looking up the folder fails too, and that error is reported instead of the one from
  // writing.
  app.fail_path("desktop");
  EXPECT_EQ(save_diagnostics_at(app, Role::client, std::nullopt, kMoment).error().message,
            "unknown path");
}

TEST(ArchiveList, SkipsCopiesWhoseSizeCannotBeRead) {
  orlo_test::TempDir dir;
  const fs::path log = dir.path() / "server-output.log";
  std::ofstream(dir.path() / "server-output.log.1") << "one";
  // The link points to nothing, so its size cannot be read. Its name is a proper archive name,
  // which leaves the size as the reason it is skipped.
  fs::create_symlink(dir.path() / "gone", dir.path() / "server-output.log.3");
  EXPECT_EQ(list_archives(log), (std::vector<Archive>{{"server-output.log.1", 3}}));
  // A folder that does not exist gives an empty list and no error.
  EXPECT_TRUE(list_archives(dir.path() / "missing" / "server-output.log").empty());
}

}  // namespace
}  // namespace shell_core::diagnostics

// The supervisor with real Windows processes: the stand-in server's two
// output streams, and how it is started. How each way of ending leads on is
// supervisor_contract_test.cpp, shared with Linux.
#include "process/supervisor.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "os/files.hpp"
#include "supervisor_fixture.hpp"

namespace shell_core::process {
namespace {

namespace fs = std::filesystem;
using orlo_test::wait_until;

class WindowsSupervisor : public orlo_test::SupervisorFixture {};

TEST_F(WindowsSupervisor, AMissingNodeBacksOffLongerEachTimeWithTheSystemsText) {
  LaunchPlan plan = stand_in({});
  plan.program = dir.path() / "missing" / "node.exe";
  supervisor.set_plan(plan);
  supervisor.ensure_started(app);

  // Read without waiting: the failed start and its first delay must already be in place when
  // ensure_started returns.
  auto status = supervisor.current_status();
  EXPECT_EQ(status.status, SupervisorStatus::backoff);
  EXPECT_EQ(status.delay_ms, 1000u);
  const auto milestones = supervisor.milestones_snapshot();
  ASSERT_EQ(milestones.size(), 1u);
  EXPECT_EQ(milestones[0].step, "spawn");
  EXPECT_EQ(milestones[0].state, "fail");
  // The system's own text, one line, as the banner shows it too.
  const std::string error = milestones[0].error.value_or("");
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find('\n'), std::string::npos);
  EXPECT_EQ(error.find('\r'), std::string::npos);
  // regex_match has to cover the whole log, so one banner and nothing else may be there. Special
  // characters in the path get a backslash: node.exe becomes node\.exe.
  const std::regex banner(R"(--- spawn FAILED \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC program=)" +
                          std::regex_replace(os::path_text(plan.program),
                                             std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)") +
                          " error=" + error + " ---\n");
  EXPECT_TRUE(std::regex_match(log(), banner)) << log();

  // No running state comes between the failures, so the delay keeps growing, from 1000 ms to 4000
  // by the third attempt.
  ASSERT_TRUE(wait_until([&] { return supervisor.current_status().attempt == 3; }));
  EXPECT_EQ(supervisor.current_status().delay_ms, 4000u);
  EXPECT_EQ(emitted(), (std::vector<std::string>{"\"backoff\"", "\"backoff\"", "\"backoff\""}));
}

TEST_F(WindowsSupervisor, CapturesBothStreamsAndTheMilestonesOfStandardOutputOnly) {
  supervisor.set_plan(stand_in({"milestones"}));
  supervisor.ensure_started(app);
  ASSERT_TRUE(wait_for_emitted({"\"running\"", "\"stopped\""}));
  // The server sends this last piece without a line end; the log must add one.
  ASSERT_TRUE(wait_for_log("no line end\n"));
  const std::string text = log();
  for (const char* line : {"plain out\n", "plain err \xC3\xA9\n",
                           "{\"orlo\":\"boot\",\"step\":\"services\",\"state\":\"ok\"}\n",
                           "{\"orlo\":\"boot\",\"step\":\"migrate\",\"state\":\"start\"}\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      text,
      std::regex(
          R"(^--- spawn \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC program=.*stand_in_server\.exe ---\n)")));
  // The services step went to standard error, so it is in the log but not here.
  EXPECT_EQ(supervisor.milestones_snapshot(),
            (std::vector<BootMilestone>{spawn_succeeded(),
                                        {"migrate", "start", std::nullopt, std::nullopt},
                                        {"listen", "ok", std::nullopt, "127.0.0.1:4200"}}));
}

TEST_F(WindowsSupervisor, StartsTheServerWithItsArgumentsEnvironmentAndFolderExactly) {
  const fs::path folder = dir.path() / L"d\u00e4ta \u2615";
  fs::create_directories(folder);
  // Spaces, tabs and the empty argument need quotes around them. In back\\"slash both backslashes
  // must be doubled and the quote needs one more, so five stand before it on the command line.
  LaunchPlan plan = stand_in({"arguments", "two words", "quote\"inside", "trailing\\",
                              "back\\\\\"slash", "", "\xC3\xBCn\xC3\xAF \xE2\x98\x95", "a\tb"});
  plan.environment = {{"ORLO_TEST_VALUE", "v\xC3\xA4lue \xE2\x98\x95"}};
  plan.working_directory = folder;
  supervisor.set_plan(plan);
  supervisor.ensure_started(app);
  ASSERT_TRUE(wait_for_emitted({"\"running\"", "\"stopped\""}));
  ASSERT_TRUE(wait_for_log("folder="));
  // PATH must still be set: the plan's variables join the inherited ones.
  const std::string expected =
      "arg[two words]\narg[quote\"inside]\narg[trailing\\]\narg[back\\\\\"slash]\narg[]\n"
      "arg[\xC3\xBCn\xC3\xAF \xE2\x98\x95]\narg[a\tb]\n"
      "ORLO_TEST_VALUE=v\xC3\xA4lue \xE2\x98\x95\nPATH is set\nfolder=" +
      os::path_text(folder) + "\n";
  EXPECT_NE(log().find(expected), std::string::npos) << log();
}

}  // namespace
}  // namespace shell_core::process

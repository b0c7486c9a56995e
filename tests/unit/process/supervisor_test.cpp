// The supervisor with real child processes on Linux: shell scripts for the
// failures, the shutdown and the containment, and the stand-in Shop server
// for the boot milestones. How each way of ending leads on is
// supervisor_contract_test.cpp, shared with Windows.
#include "process/supervisor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "machine_cgroup.hpp"
#include "os/linux/child_process.hpp"
#include "os/linux/containment.hpp"
#include "supervisor_fixture.hpp"

namespace shell_core::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orlo_test::kBackoff;
using orlo_test::kRunning;
using orlo_test::kStarting;
using orlo_test::kStopped;
using orlo_test::wait_until;

class SupervisorTest : public orlo_test::SupervisorFixture {};

// The delay grows with each failed start in a row: 1000 ms after the first attempt and 4000 ms
// after the third. A start that succeeds but whose server then fails is a different case, where
// the counter stays at 1.
TEST_F(SupervisorTest, AMissingProgramBacksOffLongerEachTime) {
  LaunchPlan plan = script("");
  // The folder "missing" is never created, so the spawn itself fails and no child ever runs.
  plan.program = dir.path() / "missing" / "node";
  supervisor.set_plan(plan);
  supervisor.ensure_started(app);

  // The first attempt has finished when ensure_started returns.
  auto status = supervisor.current_status();
  EXPECT_EQ(status.status, SupervisorStatus::backoff);
  EXPECT_EQ(status.attempt, 1u);
  EXPECT_EQ(status.delay_ms, 1000u);
  const BootMilestone failed{"spawn", "fail", "No such file or directory", std::nullopt};
  EXPECT_EQ(supervisor.milestones_snapshot(), std::vector{failed});
  // regex_match has to cover the whole log, so this also proves that the banner is the only thing
  // written so far.
  const std::regex banner(R"(--- spawn FAILED \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC program=)" +
                          plan.program.string() + R"( error=No such file or directory ---\n)");
  EXPECT_TRUE(std::regex_match(log(), banner)) << log();

  // The exact counts below hold because the fourth attempt is still 4000 ms away when the third
  // has failed.
  ASSERT_TRUE(wait_until([&] { return supervisor.current_status().attempt == 3; }));
  status = supervisor.current_status();
  EXPECT_EQ(status.delay_ms, 4000u);
  EXPECT_EQ(count(log(), "--- spawn FAILED "), 3u);
  EXPECT_EQ(supervisor.milestones_snapshot(), std::vector{failed});  // one per attempt
  EXPECT_EQ(emitted(), (std::vector{kBackoff, kBackoff, kBackoff}));
}

// Both plans fail before any program runs: the first is empty, the second names a program but ends
// in an empty path. The supervisor treats each like a failed spawn, with a milestone, a banner and
// a backoff, but with its own error text in place of the system's.
TEST_F(SupervisorTest, PlanErrorsFailTheAttemptWithTheirOwnText) {
  const struct {
    LaunchPlan plan;
    std::string error;
  } cases[] = {
      {LaunchPlan{}, "no server launch plan"},
      {LaunchPlan{"/bin/true", {}, {}, fs::path()}, "data directory could not be resolved"},
  };
  for (const auto& c : cases) {
    Supervisor fresh{c.plan};
    fresh.ensure_started(app);
    EXPECT_EQ(fresh.current_status().status, SupervisorStatus::backoff);
    EXPECT_EQ(fresh.milestones_snapshot(),
              (std::vector<BootMilestone>{{"spawn", "fail", c.error, std::nullopt}}));
    // Stops the retry that is already scheduled before the next supervisor uses the same
    // application and log.
    fresh.shutdown();
  }
  const std::string text = log();
  // The cases share the fixture's application, so both banners are in one log. The empty plan
  // leaves nothing after "program=".
  EXPECT_NE(text.find(" program= error=no server launch plan ---\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" program=/bin/true error=data directory could not be resolved ---\n"),
            std::string::npos);
}

// The second plan arrives while the supervisor is backing off. Had it been taken, the retry would
// have run the shell script and the count of failed spawns would have stayed at 1; both banners
// must name the first program.
TEST_F(SupervisorTest, ThePlanIsFixedOnceTheFirstAttemptWasMade) {
  LaunchPlan first = script("");
  first.program = dir.path() / "first";
  supervisor.set_plan(first);
  supervisor.ensure_started(app);
  supervisor.set_plan(script("exit 0"));
  ASSERT_TRUE(wait_until([&] { return count(log(), "--- spawn FAILED ") == 2; }));
  EXPECT_EQ(count(log(), "program=" + first.program.string()), 2u);
}

TEST_F(SupervisorTest, MilestonesBelongToTheirAttempt) {
  // The file "again" in the working directory tells the two runs apart. The first run creates it,
  // reports a failed step and asks for a restart with 86; the second reports "listen" and then
  // sleeps, which keeps its attempt the current one while the test looks.
  supervisor.set_plan(script(
      R"(if [ -e again ]; then echo '{"orlo":"boot","step":"listen","state":"ok"}'; exec sleep 1000; fi
         touch again
         echo '{"orlo":"boot","step":"migrate","state":"fail","error":"boom"}'
         exit 86)"));
  EXPECT_TRUE(supervisor.milestones_snapshot().empty());
  supervisor.ensure_started(app);
  // The size alone would not do, because the first attempt also reaches two milestones: the spawn
  // and the failed "migrate".
  ASSERT_TRUE(wait_until([&] {
    return supervisor.milestones_snapshot().size() == 2 &&
           supervisor.milestones_snapshot()[1].step == "listen";
  }));
  EXPECT_EQ(supervisor.milestones_snapshot(),
            (std::vector<BootMilestone>{spawn_succeeded(),
                                        {"listen", "ok", std::nullopt, std::nullopt}}));
}

// Three helpers stand for three ways to slip away from the server: a plain background child, one
// in a session of its own, and one whose parent has already ended. Shutdown has to reach them all,
// though neither the process group nor the parent link leads to every one.
TEST_F(SupervisorTest, ShutdownEndsTheWholeTreeAndNothingStartsAgain) {
  // The last helper leaves the tree at once: its parent ends.
  supervisor.set_plan(
      script("sleep 1000 & echo plain $!; setsid sleep 1000 & echo setsid $!; "
             "f=$(mktemp -u); mkfifo $f; setsid -f sh -c 'echo $$ > \"$0\"; exec sleep 1000' $f; "
             "read d < $f; rm $f; echo orphan $d; echo ready; wait"));
  // The orphan's pid cannot come from $!, since setsid -f forks and its first process ends. The
  // orphan writes its own pid into a fifo instead, and the script's read waits for it. "ready"
  // follows the three pid lines, so the log is complete for the search below once it appears.
  supervisor.ensure_started(app);
  ASSERT_TRUE(wait_for_log("ready\n"));
  std::smatch found;
  const std::string text = log();
  ASSERT_TRUE(
      std::regex_search(text, found, std::regex(R"(plain (\d+)\nsetsid (\d+)\norphan (\d+)\n)")));
  const pid_t plain = std::stoi(found[1]);
  const pid_t detached = std::stoi(found[2]);
  const pid_t orphan = std::stoi(found[3]);

  supervisor.shutdown();
  EXPECT_TRUE(orlo_test::has_gone(plain));
  EXPECT_TRUE(orlo_test::has_gone(detached));
  EXPECT_TRUE(orlo_test::has_gone(orphan));
  // The waiter has seen the end like any abnormal exit before shutdown
  // returned, and the restart it scheduled does nothing.
  EXPECT_EQ(emitted(), (std::vector{kRunning, kBackoff}));
  // Longer than the first backoff of 1000 ms, so a restart that still took effect would have added
  // a second spawn banner by now.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(count(log(), "--- spawn "), 1u);
  EXPECT_EQ(supervisor.current_status().status, SupervisorStatus::backoff);
  supervisor.shutdown();  // a second call finds no pid
  // The expectations above let the test run on when they fail, so this is still reached if a
  // helper outlived the shutdown.
  orlo_test::kill_all({plain, detached, orphan});
}

// Shutdown is final even before the first start: ensure_started then makes no attempt at all, so
// there is no status event, no banner and not even a log file. TearDown calls shutdown once more,
// which has to be harmless.
TEST_F(SupervisorTest, ShutdownBeforeAnyStartOnlyStopsLaterStarts) {
  supervisor.set_plan(script("exit 0"));
  supervisor.shutdown();
  supervisor.ensure_started(app);
  EXPECT_EQ(supervisor.current_status().status, SupervisorStatus::not_started);
  EXPECT_TRUE(emitted().empty());
  EXPECT_FALSE(fs::exists(log_file()));
}

// The log path is made to fail before the start, yet the server still runs to its clean exit and
// both status events arrive.
TEST_F(SupervisorTest, AnUnresolvableLogFolderLosesOnlyTheLog) {
  app.fail_path("log");
  supervisor.set_plan(script("echo hello; exit 0"));
  supervisor.ensure_started(app);
  EXPECT_TRUE(wait_for_emitted({kRunning, kStopped}));
  EXPECT_FALSE(fs::exists(log_file()));
}

TEST_F(SupervisorTest, TheServerIsBornInsideTheContainment) {
  // The program's very first act reads where it runs.
  LaunchPlan plan;
  // cat prints its own control group and exits with 0. It does nothing beforehand, so a server
  // moved into its group only after the start could be caught outside it.
  plan.program = "/bin/cat";
  plan.arguments = {"/proc/self/cgroup"};
  plan.working_directory = dir.path();
  supervisor.set_plan(plan);
  supervisor.ensure_started(app);
  ASSERT_TRUE(wait_for_emitted({kRunning, kStopped}));
  ASSERT_TRUE(wait_for_log("\n0::"));  // the unified hierarchy's line comes last
  // Which containment is due comes from the machine and the installation
  // (the watchdog beside this program), never from the shell itself.
  const std::string text = log();
  // With the error code, a link that cannot be read gives an empty path and no exception.
  std::error_code error;
  const bool with_watchdog =
      fs::exists(fs::read_symlink("/proc/self/exe", error).parent_path() / "orlo-watchdog");
  if (!with_watchdog) {
    // Without the watchdog the server still starts, but the log has to say that containment is
    // unavailable.
    EXPECT_EQ(containment_mechanism(), ContainmentMechanism::none);
    EXPECT_NE(text.find(std::string(kContainmentUnavailableNote) + "\n"), std::string::npos);
  } else if (orlo_test::machine_allows_a_server_cgroup()) {
    EXPECT_EQ(containment_mechanism(), ContainmentMechanism::control_group);
    // The group's name ends in the pid of this test process, which is the one running the
    // supervisor, and not in the pid of the server.
    EXPECT_NE(text.find("/orlo-server-" + std::to_string(::getpid()) + "\n"), std::string::npos)
        << text;
    // The spawn banner opens the file and has no line feed before it, so it is not counted here; a
    // note line after it would be.
    EXPECT_EQ(count(text, "\n--- "), 0u) << text;  // no note line
  } else {
    // The watchdog is there but the machine offers no usable control group, so the supervisor
    // falls back to the subreaper and says so in the log.
    EXPECT_EQ(containment_mechanism(), ContainmentMechanism::subreaper);
    EXPECT_NE(text.find(std::string(kSubreaperContainmentNote) + "\n"), std::string::npos);
  }
}

// --- the stand-in Shop server, run like the bundled server

class StandInServerTest : public SupervisorTest {
 protected:
  // An app folder with `node` linked to the machine's runtime and the
  // stand-in's built files, as the bundled mode expects.
  LaunchPlan stand_in(const std::string& settings) {
    const fs::path app_folder = dir.path() / "app";
    fs::create_directories(app_folder / "server");
    fs::create_directories(dir.path() / "data-dir");
    // One test calls this several times on the same folder, and creating a link that already
    // exists would throw.
    if (!fs::exists(app_folder / "node")) {
      fs::create_symlink(ORLO_NODE, app_folder / "node");
      fs::create_directory_symlink(fs::path(ORLO_SOURCE_DIR) / "server" / "dist",
                                   app_folder / "server" / "dist");
    }
    LaunchPlan plan = bundled_plan({"", app_folder, app_folder, dir.path() / "data-dir"});
    plan.environment.emplace_back("ORLO_STANDIN", settings);
    return plan;
  }

  // Fails, and does not skip, when the server has not been built. A fatal failure here also keeps
  // the test body from running.
  void SetUp() override {
    if (!fs::exists(fs::path(ORLO_SOURCE_DIR) / "server" / "dist" / "src" / "main.js")) {
      GTEST_FAIL() << "the stand-in server is not built: run scripts/prepare-server";
    }
  }

  // Reduces each milestone to text such as "migrate ok", which leaves out error and detail, so
  // tests that care about those check them separately.
  static std::vector<std::string> steps_of(const std::vector<BootMilestone>& milestones) {
    std::vector<std::string> steps;
    for (const auto& m : milestones) steps.push_back(m.step + " " + m.state);
    return steps;
  }
};

TEST_F(StandInServerTest, TheAttemptsMilestonesFollowTheBoot) {
  // Port 0 lets the system pick a free port, so runs side by side do not collide.
  supervisor.set_plan(stand_in(R"({"port":0})"));
  supervisor.ensure_started(app);
  // "listen ok" is the last report of the boot, so the full list can be compared once it is there.
  ASSERT_TRUE(wait_until([&] {
    const auto m = supervisor.milestones_snapshot();
    return !m.empty() && m.back().step == "listen" && m.back().state == "ok";
  }));
  const auto milestones = supervisor.milestones_snapshot();
  EXPECT_EQ(steps_of(milestones),
            (std::vector<std::string>{"spawn ok", "db-open start", "db-open ok", "migrate start",
                                      "migrate ok", "services start", "services ok", "listen start",
                                      "listen ok"}));
  // Index 4 is "migrate ok", counting from "spawn ok" at 0.
  EXPECT_TRUE(milestones[4].detail.has_value());
  EXPECT_EQ(emitted(), std::vector{kRunning});
  EXPECT_TRUE(fs::exists(dir.path() / "data-dir" / "shop.db"));
  ASSERT_TRUE(wait_for_log("listening on http://127.0.0.1:"));
}

// Only the beginning of the event list is compared, because these servers go on being restarted.
// The one exiting with 86 does so on every run, so running and starting keep alternating until
// shutdown, and a check for equality could miss its moment.
TEST_F(StandInServerTest, EachWayOfEndingLeadsWhereItShould) {
  const struct {
    const char* settings;
    std::vector<std::string> emitted;
  } cases[] = {
      {R"({"port":0,"exit":{"code":0}})", {kRunning, kStopped}},
      {R"({"port":0,"exit":{"code":86}})", {kRunning, kStarting, kRunning}},
      {R"({"port":0,"exit":{"code":1}})", {kRunning, kBackoff}},
      {R"({"port":0,"exit":{"code":70,"at":"start"}})", {kRunning, kBackoff}},
  };
  for (const auto& c : cases) {
    // Gives each case its own event list and log, while the app folder and data directory from
    // stand_in stay shared.
    orlo_test::TempDir case_dir;
    orlo_test::FakeApplication case_app{case_dir.path()};
    Supervisor fresh{stand_in(c.settings)};
    fresh.ensure_started(case_app);
    const auto statuses = [&] {
      std::vector<std::string> s;
      for (const auto& event : case_app.events()) s.push_back(event.second);
      return s;
    };
    EXPECT_TRUE(wait_until([&] {
      auto s = statuses();
      return s.size() >= c.emitted.size() &&
             std::equal(c.emitted.begin(), c.emitted.end(), s.begin());
    })) << c.settings
        << " " << testing::PrintToString(statuses());
    fresh.shutdown();
  }
}

// The server reports the failed step and then exits with 3, which leads to a backoff. The reason
// must stay visible during the wait, so the failed "migrate" is still the last milestone after the
// process has ended.
TEST_F(StandInServerTest, AFailedBootStepShowsWhileBackingOff) {
  supervisor.set_plan(
      stand_in(R"({"port":0,"fail":{"step":"migrate","error":"disk full","exitCode":3}})"));
  supervisor.ensure_started(app);
  ASSERT_TRUE(wait_for_emitted({kRunning, kBackoff}));
  const auto milestones = supervisor.milestones_snapshot();
  ASSERT_FALSE(milestones.empty());
  EXPECT_EQ(milestones.back(), (BootMilestone{"migrate", "fail", "disk full", std::nullopt}));
}

TEST_F(StandInServerTest, ShutdownEndsTheServerAndItsDetachedGrandchild) {
  supervisor.set_plan(stand_in(R"({"port":0,"grandchild":"setsid"})"));
  supervisor.ensure_started(app);
  ASSERT_TRUE(wait_for_log("grandchild pid="));
  std::smatch found;
  const std::string text = log();
  ASSERT_TRUE(std::regex_search(text, found, std::regex(R"(grandchild pid=(\d+))")));
  const pid_t grandchild = std::stoi(found[1]);
  // Shows that the grandchild was alive before the shutdown; otherwise its absence afterwards
  // would prove nothing.
  EXPECT_FALSE(orlo_test::has_gone(grandchild));
  supervisor.shutdown();
  EXPECT_TRUE(orlo_test::has_gone(grandchild));
  orlo_test::kill_all({grandchild});
}

}  // namespace
}  // namespace shell_core::process

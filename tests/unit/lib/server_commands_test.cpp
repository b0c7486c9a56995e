// The server commands through the command handler the bridge calls, with a
// real supervisor and real children.
#include "lib/server_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_application.hpp"
#include "lib/command_handler.hpp"
#include "lib/command_table.hpp"
#include "lib/setup.hpp"
#include "process_helpers.hpp"
#include "state/app_state.hpp"
#include "temp_dir.hpp"

namespace shell_core::lib {
namespace {

namespace fs = std::filesystem;
using state::Role;

// A test calls in_role first to choose the role and launch plan, then sends commands by name
// through call. dir stands first because app and log are built from its path.
class ServerCommands : public testing::Test {
 protected:
  orlo_test::TempDir dir;
  orlo_test::FakeApplication app{dir.path()};
  CommandTable table = all_commands();
  std::shared_ptr<state::AppState> state;
  fs::path log = dir.path() / "data" / "app.orlo.client" / "logs" / "server-output.log";

  void in_role(Role role, process::LaunchPlan plan = {}) {
    // The state is shared: the copy managed by app serves the commands, and the fixture's pointer
    // lets TearDown reach the same supervisor.
    state = std::make_shared<state::AppState>(
        state::AppState{process::Supervisor(std::move(plan)), role});
    app.state().manage(state);
  }
  void TearDown() override {
    // A real child may still be running, such as the sleep 1000 of the connect test, so the
    // supervisor is shut down before the folder goes. state is null in a test that never called
    // in_role.
    if (state) state->supervisor.shutdown();
  }
  shell_platform::CommandReply call(std::string_view name) {
    return handle_command(table, app, name, "{}");
  }
  static process::LaunchPlan script(const std::string& text) {
    process::LaunchPlan plan;
    plan.program = "/bin/sh";
    plan.arguments = {"-c", text};
    return plan;
  }
};

TEST_F(ServerCommands, OutsideAdminNothingStartsAndTheLogCommandsRefuse) {
  for (Role role : {Role::client, Role::tv}) {
    orlo_test::TempDir other;
    orlo_test::FakeApplication other_app{other.path()};
    fs::create_directories(other.path() / "desktop");
    // This plan could run, so a status of not-started after connect shows that the role, not a
    // missing program, keeps the process from starting.
    other_app.state().manage(std::make_shared<state::AppState>(
        state::AppState{process::Supervisor(script("exit 0")), role}));
    const auto call_in = [&](std::string_view name) {
      return handle_command(table, other_app, name, "{}");
    };
    const struct {
      const char* name;
      bool ok;
      const char* body;
    } cases[] = {
        {"connect", true, "null"},
        {"server_status", true, "\"not-started\""},
        {"server_output_tail", false, "no server output on this role"},
        {"boot_milestones", false, "no server output on this role"},
    };
    for (const auto& c : cases) {
      const auto reply = call_in(c.name);
      EXPECT_EQ(reply.ok, c.ok) << c.name;
      EXPECT_EQ(reply.body, c.body) << c.name;
    }
    EXPECT_TRUE(other_app.events().empty());
    const auto saved = call_in("save_diagnostics");
    ASSERT_TRUE(saved.ok) << saved.body;
    // The reply body is the file name as a JSON string, so it is parsed to remove the quotes
    // before it is joined to the desktop folder.
    std::ifstream report(other.path() / "desktop" /
                         nlohmann::json::parse(saved.body).get<std::string>());
    std::stringstream text;
    text << report.rdbuf();
    EXPECT_NE(text.str().find("\nSupervisor: not supervised\n"), std::string::npos);
  }
}

TEST_F(ServerCommands, AdminBeforeAnyStart) {
  in_role(Role::admin);
  EXPECT_EQ(call("server_status").body, "\"not-started\"");
  // With nothing started yet, the admin gets an empty list and an empty JSON string, where the
  // other roles are refused.
  EXPECT_EQ(call("boot_milestones").body, "[]");
  const auto tail = call("server_output_tail");
  EXPECT_TRUE(tail.ok);
  EXPECT_EQ(tail.body, "\"\"");
}

TEST_F(ServerCommands, AdminConnectStartsOnceAndTheOthersReport) {
  // The child prints a milestone as JSON, then a plain line with quotes in it. exec makes the
  // shell become sleep, so the supervised process stays alive under the same process id and the
  // status stays running.
  in_role(Role::admin, script("echo '{\"orlo\":\"boot\",\"step\":\"listen\",\"state\":\"ok\"}'; "
                              "echo 'line \"quoted\"'; exec sleep 1000"));
  EXPECT_EQ(call("connect").body, "null");
  EXPECT_EQ(call("server_status").body, "\"running\"");
  EXPECT_EQ(call("connect").body, "null");  // the second connect starts nothing
  // Output arrives after connect has returned, so the test waits for it. The list then holds
  // spawn, which the child never printed, followed by the child's own listen.
  ASSERT_TRUE(orlo_test::wait_until(
      [&] { return call("boot_milestones").body.find("listen") != std::string::npos; }));
  EXPECT_EQ(call("boot_milestones").body,
            R"([{"step":"spawn","state":"ok","error":null,"detail":null},)"
            R"({"step":"listen","state":"ok","error":null,"detail":null}])");
  ASSERT_TRUE(orlo_test::wait_until(
      [&] { return call("server_output_tail").body.find("quoted") != std::string::npos; }));
  const auto tail = nlohmann::json::parse(call("server_output_tail").body).get<std::string>();
  EXPECT_TRUE(tail.starts_with("--- spawn ")) << tail;
  EXPECT_TRUE(tail.ends_with("line \"quoted\"\n")) << tail;
  EXPECT_EQ(app.events().size(), 1u);

  fs::create_directories(dir.path() / "desktop");
  const auto saved = call("save_diagnostics");
  ASSERT_TRUE(saved.ok) << saved.body;
  const auto name = nlohmann::json::parse(saved.body).get<std::string>();
  EXPECT_TRUE(name.starts_with("orlo-diagnostics-admin-")) << name;
  std::ifstream report(dir.path() / "desktop" / name);
  std::stringstream text;
  text << report.rdbuf();
  EXPECT_NE(text.str().find("\nSupervisor: running\n"), std::string::npos);
}

TEST_F(ServerCommands, AFailedStartIsNoRejection) {
  process::LaunchPlan missing;
  // Nothing exists at this path, so the start itself fails. connect still answers null; the
  // failure shows in the backoff status and in a spawn milestone with the system's text.
  missing.program = dir.path() / "no-node";
  in_role(Role::admin, missing);
  EXPECT_EQ(call("connect").body, "null");
  EXPECT_EQ(call("server_status").body, "\"backoff\"");
  EXPECT_EQ(
      call("boot_milestones").body,
      R"([{"step":"spawn","state":"fail","error":"No such file or directory","detail":null}])");
}

TEST_F(ServerCommands, TheTailRejectsWithTheFolderErrorAndReadsOnlyTheEnd) {
  in_role(Role::admin);
  fs::create_directories(log.parent_path());
  // The file is 3005 bytes: 3000 times the letter a, a newline, and end with its newline. The
  // reply holds just the last line, so the long line whose beginning lies outside the tail is
  // dropped and not returned in part.
  std::ofstream(log) << std::string(3000, 'a') << "\nend\n";
  EXPECT_EQ(call("server_output_tail").body, "\"end\\n\"");
  app.fail_path("log");
  const auto reply = call("server_output_tail");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "unknown path");
}

TEST_F(ServerCommands, SaveDiagnosticsRejectsWithTheFolderError) {
  in_role(Role::admin);
  app.fail_path("desktop");
  const auto reply = call("save_diagnostics");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "unknown path");
}

TEST(AdminSetUp, HandsTheResolvedPlanToTheSupervisor) {
  orlo_test::TempDir dir;
  orlo_test::FakeApplication app{dir.path()};
  // A runtime beside the executable that cannot run: bundled mode, and the
  // start fails with the system's text naming it.
  fs::create_directories(dir.path() / "exe");
  // A newly written file has no execute permission, which is where Permission denied in the log
  // comes from.
  std::ofstream(dir.path() / "exe" / "node") << "not a program";
  auto state =
      std::make_shared<state::AppState>(state::AppState{process::Supervisor({}), Role::admin});
  // set_up also places the state in app; connect below depends on it, as nothing else here calls
  // manage.
  ASSERT_TRUE(set_up(app, Role::admin, state).ok());
  EXPECT_TRUE(fs::is_directory(dir.path() / "data" / "Orlo"));

  EXPECT_EQ(handle_command(all_commands(), app, "connect", "{}").body, "null");
  const auto log = dir.path() / "data" / "app.orlo.client" / "logs" / "server-output.log";
  EXPECT_NE(orlo_test::read_file(log).find(" program=" + (dir.path() / "exe" / "node").string() +
                                           " error=Permission denied ---"),
            std::string::npos)
      << orlo_test::read_file(log);
  // There is no fixture here to do this in TearDown, so the test shuts the supervisor down itself.
  state->supervisor.shutdown();
}

}  // namespace
}  // namespace shell_core::lib

// An accepted update whose folder swap fails, in the admin: the Shop server
// was stopped for the swap, and the admin goes on with the installed folder,
// so the server must run again from it. Real server processes under the real
// supervisor, a real HTTPS update server and signed release, and an installed
// folder that cannot be swapped because it is a mount point.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "fake_application.hpp"
#include "process/launch_plan.hpp"
#include "process_helpers.hpp"
#include "state/app_state.hpp"
#include "support/app_folders.hpp"
#include "support/update_fixture.hpp"
#include "updates/release_updater.hpp"
#include "updates/update_flow.hpp"
#include "updates/update_messages.hpp"

namespace shell_core::updates {
namespace {

namespace fs = std::filesystem;
using orlo_test::FakeApplication;
using orlo_test::wait_until;
using orlo_test::updates::snapshot;
using orlo_test::updates::UpdateFixture;
using orlo_test::updates::write_file;

// The folder mounted on itself: it looks the same, but a rename of it fails
// with EBUSY, as for any folder that something is mounted on.
class SelfMount {
 public:
  explicit SelfMount(const fs::path& folder) : folder_(folder) {
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      error_ = std::strerror(errno);
    }
  }
  ~SelfMount() {
    if (error_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SelfMount(const SelfMount&) = delete;
  SelfMount& operator=(const SelfMount&) = delete;
  const std::string& error() const { return error_; }

 private:
  fs::path folder_;
  std::string error_;
};

struct ServerStart {
  pid_t pid = 0;
  std::string script;
};

std::vector<ServerStart> server_starts(const fs::path& file) {
  std::vector<ServerStart> starts;
  std::istringstream lines(orlo_test::read_file(file));  // nothing yet: no start
  for (ServerStart start; lines >> start.pid >> start.script;) starts.push_back(start);
  return starts;
}

TEST(updates, failed_swap_restarts_the_server) {
  UpdateFixture fixture("orlo-admin");
  const fs::path installed = fixture.installed_folder();
  const fs::path starts_file = fixture.root() / "server-starts";
  // The bundled server of the installed folder notes each start and runs
  // until it is ended.
  const fs::path script = installed / "server" / "dist" / "src" / "main.js";
  fs::create_directories(script.parent_path());
  write_file(script,
             "require('node:fs').appendFileSync(" + nlohmann::json(starts_file.string()).dump() +
                 ", `${process.pid} ${__filename}\\n`);\nsetInterval(() => {}, 1 << 30);\n");
  const auto installed_before = snapshot(installed);

  const auto archive = fixture.make_release("2.1.0");
  const auto signature = fixture.release_key().sign(archive, "version:2.1.0 platform:linux-x86_64");
  fixture.server().set_routes(
      {{fixture.endpoint_path("admin"),
        {{"status", 200},
         {"body",
          UpdateFixture::manifest("2.1.0", fixture.download_url(archive), signature).dump()}}},
       {"/download/" + archive.filename().string(),
        {{"status", 200}, {"file", archive.string()}}}});

  SelfMount busy(installed);
  if (!busy.error().empty()) GTEST_SKIP() << "cannot mount the installed folder: " << busy.error();

  // The admin's state, its server started from the installed folder.
  FakeApplication app(fixture.root() / "shell",
                      {"Orlo Admin", "app.orlo.admin", "2.0.0", "orlo-admin"});
  process::LaunchFolders folders;
  folders.executable = installed;
  folders.resources = installed;
  folders.data = fixture.root() / "data";
  fs::create_directories(folders.data);
  const auto state = std::make_shared<state::AppState>(
      state::AppState{process::Supervisor(process::bundled_plan(folders)), state::Role::admin});
  ASSERT_TRUE(app.state().manage(state));
  state->supervisor.ensure_started(app);
  ASSERT_TRUE(wait_until([&] { return server_starts(starts_file).size() == 1; }))
      << orlo_test::read_file(starts_file);
  const ServerStart first = server_starts(starts_file)[0];

  // The admin's own hooks around the test's update server.
  app.queue_answer(true);
  run_update_flow(app, state::Role::admin, [&](shell_platform::Application& shell, state::Role) {
    auto admin = release_updater_settings(shell, state::Role::admin);
    if (!admin) return shell_platform::Result<std::unique_ptr<Updater>>(admin.error());
    auto settings = fixture.settings("admin");
    settings.before_exit = admin.value().before_exit;
    settings.after_failed_swap = admin.value().after_failed_swap;
    return make_https_updater(std::move(settings));
  });

  const auto dialogs = app.dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].text, kUpdateFailed);
  EXPECT_EQ(snapshot(installed), installed_before);
  EXPECT_TRUE(orlo_test::has_gone(first.pid)) << "the server was stopped for the swap";

  // Started again, from the installed folder, and only once: the restart
  // that the stopped server's end scheduled (after a second) stays void.
  ASSERT_TRUE(wait_until([&] { return server_starts(starts_file).size() == 2; }))
      << "the server did not start again:\n"
      << orlo_test::read_file(starts_file);
  const ServerStart second = server_starts(starts_file)[1];
  EXPECT_EQ(second.script, script.string());
  EXPECT_TRUE(wait_until([&] {
    return state->supervisor.current_status().status == process::SupervisorStatus::running;
  }));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(server_starts(starts_file).size(), 2u) << orlo_test::read_file(starts_file);
  EXPECT_FALSE(orlo_test::has_gone(second.pid));

  state->supervisor.shutdown();
  EXPECT_TRUE(wait_until([&] { return orlo_test::has_gone(second.pid); }));
}

}  // namespace
}  // namespace shell_core::updates

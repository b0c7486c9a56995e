// The server and the process it starts end with the shell, however the
// shell ends: through the job object the server is born in. A server that
// is not in the job still ends with its tree when the shell exits.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <regex>

#include "os/files.hpp"
#include "windows_test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Way {
  const char* name;
  const wchar_t* probe_way;
  enum class From { inside, terminate, unix_kill } from;
};

// Ends a process of Wine from Linux with SIGKILL: the Linux process whose
// command line carries `token`, found by a shell of the host (Wine starts
// Linux programs too; Z: is the host's root). The token is read from a file,
// so it is in no command line but the probe's. Wine gives no process object
// to wait on for a Linux program: the caller waits for the probe's end.
// Answers the shell and the files to remove once it is over.
struct UnixKill {
  orlo_test::TestProcess shell;
  std::vector<fs::path> files;
};
UnixKill kill_unix_process_named_by(const std::string& token) {
  const std::string name = "orlo-kill-" + std::to_string(std::random_device{}());
  const fs::path folder = L"Z:\\tmp";
  orlo_test::write_file(folder / (name + ".token"), token + "\n");
  orlo_test::write_file(folder / (name + ".sh"), "for f in $(grep -lsFf /tmp/" + name +
                                                     ".token /proc/[0-9]*/cmdline); do\n"
                                                     "  p=${f#/proc/}; kill -9 ${p%/cmdline}\n"
                                                     "done\n");
  return {orlo_test::start_process(L"Z:\\bin\\sh", L"/tmp/" + orlo_test::widen(name) + L".sh"),
          {folder / (name + ".sh"), folder / (name + ".token")}};
}

void PrintTo(const Way& way, std::ostream* out) {
  *out << way.name;
}

// The shell probe, started with `arguments` after its folder, once its
// server and the server's child run.
struct RunningProbe {
  std::optional<orlo_test::TestProcess> probe;
  std::string log;
  HANDLE server = nullptr;
  HANDLE grandchild = nullptr;
  ~RunningProbe() {
    if (server != nullptr) ::CloseHandle(server);
    if (grandchild != nullptr) ::CloseHandle(grandchild);
  }
};

void start_probe(RunningProbe& run, const fs::path& folder, const std::wstring& way,
                 const std::wstring& more) {
  run.probe.emplace(orlo_test::start_process(orlo_test::test_program(L"shell_probe.exe"),
                                             way + L" \"" + folder.native() + L"\" " + more));
  // Its output first carries the server's, which the shell echoes.
  std::string line;
  do {
    line = run.probe->read_line();
  } while (!line.empty() && line != "ready");
  ASSERT_EQ(line, "ready");

  run.log =
      orlo_test::read_file(folder / "data" / "app.orlo.client" / "logs" / "server-output.log");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(run.log, found, std::regex(R"(server (\d+)\ngrandchild (\d+)\n)")))
      << run.log;
  // Opened while they run (they wait for ever), so the handles name them
  // even if their ids are given out again once they have ended.
  run.server = ::OpenProcess(SYNCHRONIZE, FALSE, std::stoul(found[1]));
  run.grandchild = ::OpenProcess(SYNCHRONIZE, FALSE, std::stoul(found[2]));
  ASSERT_NE(run.server, nullptr);
  ASSERT_NE(run.grandchild, nullptr);
  ASSERT_FALSE(orlo_test::ended_within(run.grandchild, 0ms));
}

class Containment : public testing::TestWithParam<Way> {};

TEST_P(Containment, TheServerAndItsChildEndWithTheShell) {
  const Way way = GetParam();
  orlo_test::WindowsTempDir dir;
  const std::string token = "orlo-probe-" + std::to_string(std::random_device{}());
  RunningProbe run;
  start_probe(run, dir.path(), way.probe_way, orlo_test::widen(token));
  if (HasFatalFailure()) return;
  auto& probe = *run.probe;
  // No note: the server was put into the job object.
  EXPECT_EQ(run.log.find("relying on taskkill"), std::string::npos) << run.log;
  orlo_test::write_file(dir.path() / "go", "");

  std::optional<UnixKill> unix_kill;
  switch (way.from) {
    case Way::From::inside:
      break;
    case Way::From::terminate:
      ::TerminateProcess(probe.process, 9);
      break;
    case Way::From::unix_kill:
      unix_kill.emplace(kill_unix_process_named_by(token));
      break;
  }
  EXPECT_TRUE(probe.ended_within(30s));
  EXPECT_TRUE(orlo_test::ended_within(run.server, 30s));
  EXPECT_TRUE(orlo_test::ended_within(run.grandchild, 30s));
  if (unix_kill) {
    for (const auto& file : unix_kill->files) fs::remove(file);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryWayTheShellEnds, Containment,
    testing::Values(Way{"ShutdownThenReturn", L"shutdown", Way::From::inside},
                    Way{"ExitProcessWithoutShutdown", L"exit", Way::From::inside},
                    Way{"TerminateProcessFromOutside", L"wait", Way::From::terminate},
                    Way{"SigkillOfTheWineProcess", L"wait", Way::From::unix_kill}),
    [](const testing::TestParamInfo<Way>& param) { return std::string(param.param.name); });

// Without the job (it could not be made, or the server could not be put
// into it) the log says the shell relies on the tree's end alone, and the
// shell's exit ends the server and its child all the same.
TEST(UncontainedServer, EndsWithItsTreeWhenTheShellExits) {
  const struct {
    const wchar_t* fault;
    const char* note;
  } cases[] = {
      {L"refuse-job-assignment", "--- job-object assign failed; relying on taskkill only ---\n"},
      {L"no-job-object", "--- job object unavailable; relying on taskkill only ---\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(orlo_test::narrow(c.fault));
    orlo_test::WindowsTempDir dir;
    RunningProbe run;
    start_probe(run, dir.path(), L"shutdown", c.fault);
    if (HasFatalFailure()) return;
    EXPECT_NE(run.log.find(c.note), std::string::npos) << run.log;
    orlo_test::write_file(dir.path() / "go", "");
    EXPECT_TRUE(run.probe->ended_within(30s));
    EXPECT_TRUE(orlo_test::ended_within(run.server, 30s));
    EXPECT_TRUE(orlo_test::ended_within(run.grandchild, 30s));
  }
}

}  // namespace

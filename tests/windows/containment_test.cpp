// The server and the process it starts end with the shell, however the
// shell ends: through the job object the server is born in.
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

class Containment : public testing::TestWithParam<Way> {};

TEST_P(Containment, TheServerAndItsChildEndWithTheShell) {
  const Way way = GetParam();
  orlo_test::WindowsTempDir dir;
  const std::string token = "orlo-probe-" + std::to_string(std::random_device{}());
  auto probe = orlo_test::start_process(orlo_test::test_program(L"shell_probe.exe"),
                                        std::wstring(way.probe_way) + L" \"" + dir.path().native() +
                                            L"\" " + orlo_test::widen(token));
  // Its output first carries the server's, which the shell echoes.
  std::string line;
  do {
    line = probe.read_line();
  } while (!line.empty() && line != "ready");
  ASSERT_EQ(line, "ready");

  const std::string log =
      orlo_test::read_file(dir.path() / "data" / "app.orlo.client" / "logs" / "server-output.log");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(log, found, std::regex(R"(server (\d+)\ngrandchild (\d+)\n)")))
      << log;
  // No note: the server was put into the job object.
  EXPECT_EQ(log.find("relying on taskkill"), std::string::npos) << log;
  // Opened while they run (they wait for ever), so the handles name them
  // even if their ids are given out again once they have ended.
  const HANDLE server = ::OpenProcess(SYNCHRONIZE, FALSE, std::stoul(found[1]));
  const HANDLE grandchild = ::OpenProcess(SYNCHRONIZE, FALSE, std::stoul(found[2]));
  ASSERT_NE(server, nullptr);
  ASSERT_NE(grandchild, nullptr);
  ASSERT_FALSE(orlo_test::ended_within(grandchild, 0ms));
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
  EXPECT_TRUE(orlo_test::ended_within(server, 30s));
  EXPECT_TRUE(orlo_test::ended_within(grandchild, 30s));
  ::CloseHandle(server);
  ::CloseHandle(grandchild);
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

}  // namespace

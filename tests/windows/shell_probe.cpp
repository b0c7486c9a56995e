// Plays the admin shell for the containment tests: starts the stand-in
// server's "tree" through the real supervisor, writes "ready" once the
// server and its grandchild run, then, once the file "go" is in its
// folder, ends as its first argument says:
//   shutdown   as the shell exits normally: the supervisor's shutdown, then return
//   exit       at once (ExitProcess), without the shutdown
//   wait       waits to be ended from outside
// and a fault to make first, if one is named:
//   refuse-job-assignment   putting a process into a job object fails
//   no-job-object           no job object can be made
// Usage: shell_probe <way> <folder> [fault] [anything, to name it on the command line]
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

#include "fake_application.hpp"
#include "os/files.hpp"
#include "process/supervisor.hpp"
#include "windows_test_support.hpp"

int main() {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  const std::vector<std::wstring> args(argv + 1, argv + count);
  ::LocalFree(argv);
  if (args.size() < 2) return 2;
  const std::wstring way = args[0];
  const std::filesystem::path folder = args[1];
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == L"refuse-job-assignment") orlo_test::refuse_job_assignment();
    if (args[i] == L"no-job-object") orlo_test::refuse_job_objects();
  }

  orlo_test::FakeApplication app(folder);
  shell_core::process::LaunchPlan plan;
  plan.program = orlo_test::test_program(L"stand_in_server.exe");
  plan.arguments = {"tree"};
  plan.working_directory = folder;
  shell_core::process::Supervisor supervisor(plan);
  supervisor.ensure_started(app);

  const auto log = folder / "data" / "app.orlo.client" / "logs" / "server-output.log";
  if (!orlo_test::wait_until(
          [&] { return orlo_test::read_file(log).find("grandchild ") != std::string::npos; })) {
    return 3;
  }
  DWORD wrote = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "ready\n", 6, &wrote, nullptr);
  // The test holds handles on the server and its child before it says go.
  if (!orlo_test::wait_until([&] { return std::filesystem::exists(folder / "go"); })) return 4;

  if (way == L"shutdown") {
    supervisor.shutdown();
    return 0;
  }
  if (way == L"exit") ::ExitProcess(0);
  ::Sleep(INFINITE);
  return 0;
}

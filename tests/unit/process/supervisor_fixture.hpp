// The supervisor against real child processes, the same on Linux and on
// Windows (cross-built, run under Wine): a supervisor with a fake
// application that records the status events, its server output log, and
// servers that end each way the exit-code contract knows. On Linux the
// servers are shell scripts; on Windows the tests' stand-in server.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake_application.hpp"
#include "process/supervisor.hpp"

#ifdef _WIN32
#include "os/files.hpp"
#include "windows_test_support.hpp"
#else
#include "process_helpers.hpp"
#include "temp_dir.hpp"
#endif

namespace orlo_test {

#ifdef _WIN32
using TestFolder = WindowsTempDir;
#else
using TestFolder = TempDir;
#endif

class SupervisorFixture : public testing::Test {
 protected:
  TestFolder dir;
  FakeApplication app{dir.path()};
  shell_core::process::Supervisor supervisor{shell_core::process::LaunchPlan{}};

  void TearDown() override { supervisor.shutdown(); }

  // The server output log of a fake application made on `folder`.
  static std::filesystem::path log_file_of(const std::filesystem::path& folder) {
    return folder / "data" / "app.orlo.client" / "logs" / "server-output.log";
  }
  std::filesystem::path log_file() const { return log_file_of(dir.path()); }
  std::string log() const { return read_file(log_file()); }

  // A server that writes a line on each stream and exits with `code`.
  shell_core::process::LaunchPlan server_exiting_with(int code) const {
#ifdef _WIN32
    return stand_in({"exit", std::to_string(code)});
#else
    return script("echo out line; echo err line >&2; exit " + std::to_string(code));
#endif
  }

  // A server that asks to be started again (86) the first time, and then
  // stops for good (0).
  shell_core::process::LaunchPlan server_asking_once_to_start_again() const {
#ifdef _WIN32
    return stand_in({"once-86", shell_core::os::path_text(dir.path() / "started-once")});
#else
    return script("if [ -e started-once ]; then exit 0; fi; touch started-once; exit 86");
#endif
  }

  // A server that ends without an exit code of its own choosing: killed by a
  // signal on Linux, a crash's status on Windows.
  shell_core::process::LaunchPlan server_ending_abnormally() const {
#ifdef _WIN32
    return stand_in({"exit", "-1073741819"});  // STATUS_ACCESS_VIOLATION
#else
    return script("kill -9 $$");
#endif
  }

#ifdef _WIN32
  shell_core::process::LaunchPlan stand_in(std::vector<std::string> arguments) const {
    shell_core::process::LaunchPlan plan;
    plan.program = test_program(L"stand_in_server.exe");
    plan.arguments = std::move(arguments);
    plan.working_directory = dir.path();
    return plan;
  }
#else
  shell_core::process::LaunchPlan script(const std::string& text) const {
    shell_core::process::LaunchPlan plan;
    plan.program = "/bin/sh";
    plan.arguments = {"-c", text};
    plan.working_directory = dir.path();
    return plan;
  }
#endif

  // The statuses `application` has been sent so far, in order.
  static std::vector<std::string> emitted_to(const FakeApplication& application) {
    std::vector<std::string> statuses;
    for (const auto& [event, payload] : application.events()) {
      EXPECT_EQ(event, shell_core::process::kStatusEvent);
      statuses.push_back(payload);
    }
    return statuses;
  }
  std::vector<std::string> emitted() const {
    return emitted_to(app);
  }
  bool wait_for_emitted(const std::vector<std::string>& expected) const {
    return wait_until([&] { return emitted() == expected; });
  }
  bool wait_for_log(const std::string& text) const {
    return wait_until([&] { return log().find(text) != std::string::npos; });
  }
  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

inline const std::string kRunning = "\"running\"";
inline const std::string kStarting = "\"starting\"";
inline const std::string kBackoff = "\"backoff\"";
inline const std::string kStopped = "\"stopped\"";

}  // namespace orlo_test

// The diagnostics report as the Windows build writes it.
#include <gtest/gtest.h>

#include "diagnostics/save_report.hpp"
#include "fake_application.hpp"
#include "os/files.hpp"
#include "windows_test_support.hpp"

namespace shell_core::diagnostics {
namespace {

namespace fs = std::filesystem;

// Saves a report through the fake application and compares the returned name and the whole text on
// the desktop. The log and its archives are laid down first, so there is something to list and a
// tail to quote, and the time is passed in, which keeps the name and the heading fixed.
TEST(WindowsDiagnostics, NamesTheSystemAndTheLogInUtf8) {
  orlo_test::WindowsTempDir dir;
  orlo_test::FakeApplication app{dir.path()};
  const fs::path logs = dir.path() / "data" / "app.orlo.client" / "logs";
  orlo_test::write_file(logs / "server-output.log", "first\nlast\n");
  // Archives must be listed by number, 2 before 10; sorted as text, 10 would come first. The
  // differing lengths show that each size belongs to its own file.
  orlo_test::write_file(logs / "server-output.log.10", "1234");
  orlo_test::write_file(logs / "server-output.log.2", "12");
  fs::create_directories(dir.path() / "desktop");

  // 2026-12-14 16:56:51 UTC
  const auto saved =
      save_diagnostics_at(app, state::Role::admin, process::SupervisorStatus::running, 1797267411);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved.value(), "orlo-diagnostics-admin-20261214-165651.txt");
  const std::string report = orlo_test::read_file(dir.path() / "desktop" / saved.value());
  EXPECT_EQ(report,
            "Orlo shell diagnostics\n"
            "Generated at: 2026-12-14 16:56:51 UTC\n"
            "Role: admin\n"
            "Shell version: 2.0.0\n"
            "System: windows x86_64\n"
            "Server URL: http://127.0.0.1:4200\n"
            "Supervisor: running\n"
            "Page sandbox: on\n"
            "\n"
            "Server output log: " +
                os::path_text(logs / "server-output.log") +
                "\n"
                "Archives:\n"
                "  server-output.log.2 (2 bytes)\n"
                "  server-output.log.10 (4 bytes)\n"
                "\n"
                "Last 65536 bytes of server output:\n"
                "first\nlast\n");
}

}  // namespace
}  // namespace shell_core::diagnostics

// Writing the diagnostics report to the user's Desktop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "process/supervisor_status.hpp"
#include "shell_platform/platform.hpp"
#include "state/role.hpp"

namespace shell_core::diagnostics {

// "orlo-diagnostics-<role>-<yyyymmdd-hhmmss>.txt" in UTC.
std::string report_file_name(state::Role role, std::uint64_t seconds);

// Gathers the report (on admin with the supervisor's `status`; the other
// roles pass none and show "not supervised") and writes it to the Desktop,
// replacing a report of the same name. Answers the file name, or the error
// text of the clock, the Desktop folder or the write.
shell_platform::Result<std::string> save_diagnostics(
    shell_platform::Application& app, state::Role role,
    std::optional<process::SupervisorStatus> status);

// The same with the clock read given: seconds since 1970, or nothing when
// the clock reads earlier.
shell_platform::Result<std::string> save_diagnostics_at(
    shell_platform::Application& app, state::Role role,
    std::optional<process::SupervisorStatus> status, std::optional<std::uint64_t> now);

}  // namespace shell_core::diagnostics

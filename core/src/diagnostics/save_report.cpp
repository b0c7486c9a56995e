/*
 * Gathers the facts for a diagnostics report, renders them and writes the text to the desktop,
 * returning the file name without its folder. save_diagnostics reads the clock and
 * save_diagnostics_at does the rest, so one moment serves both the report's time line and its file
 * name. A missing clock reading, a missing desktop folder or a failed write ends in an error,
 * while a log path that cannot be resolved only drops the server output section.
 */
#include "diagnostics/save_report.hpp"

#include "config/config_file.hpp"
#include "diagnostics/archive_list.hpp"
#include "diagnostics/report.hpp"
#include "diagnostics/tail_reader.hpp"
#include "diagnostics/window_events.hpp"
#include "os/files.hpp"
#include "process/log_location.hpp"
#include "process/utc_time.hpp"
#include "shell_core/build_info.hpp"
#include "util/utf8.hpp"

namespace shell_core::diagnostics {
namespace {

constexpr std::string_view kAdminServerUrl = "http://127.0.0.1:4200";
constexpr std::string_view kClockError = "the system clock reads a time before 1970-01-01";

}  // namespace

std::string report_file_name(state::Role role, std::uint64_t seconds) {
  return "orlo-diagnostics-" + std::string(state::name(role)) + "-" +
         process::format_utc_stamp(seconds) + ".txt";
}

shell_platform::Result<std::string> save_diagnostics(
    shell_platform::Application& app, state::Role role,
    std::optional<process::SupervisorStatus> status) {
  return save_diagnostics_at(app, role, status, process::seconds_since_epoch());
}

shell_platform::Result<std::string> save_diagnostics_at(
    shell_platform::Application& app, state::Role role,
    std::optional<process::SupervisorStatus> status, std::optional<std::uint64_t> now) {
  // Tested first because both the time line and the file name dereference the reading.
  if (!now) return shell_platform::Error{std::string(kClockError)};
  const bool admin = role == state::Role::admin;
  const auto log = process::log_path(app);

  Report report;
  report.generated_at = process::format_utc(*now);
  report.role = state::name(role);
  report.shell_version = app.identity().version;
  report.operating_system = build_info::kTargetOs;
  report.architecture = build_info::kTargetArch;
  report.server_url = config::read_config(app).serverUrl;
  // The admin connects to its own server; a saved address is still shown
  // as saved.
  if (!report.server_url && admin) report.server_url = std::string(kAdminServerUrl);
  report.supervisor =
      status ? std::string(process::wire_name(*status)) : std::string(kNotSupervised);
  const shell_platform::PageSandbox sandbox = app.page_sandbox();
  report.page_sandbox = sandbox.on ? std::string("on") : "off: " + sandbox.why_off;
  // When no WindowEvents is managed the list stays empty, and render_report then leaves out that
  // section.
  if (auto events = app.state().get<WindowEvents>()) report.window_events = events->list();
  // log.value() may be used only when the path was resolved, so the role alone is not enough.
  if (admin && log) {
    // A Linux path can hold bytes that are not UTF-8, hence the lossy decoding before it joins the
    // text.
    report.server_output =
        ServerOutputSection{util::decode_utf8_lossy(os::path_text(log.value())),
                            list_archives(log.value()), read_tail(log.value(), kReportTailBytes)};
  }

  const std::string file_name = report_file_name(role, *now);
  const auto desktop = app.desktop_dir();
  if (!desktop) return desktop.error();
  // Two saves by the same role within one second share a name, so the later report replaces the
  // earlier one.
  const auto written = os::replace_file(desktop.value() / file_name, render_report(report));
  if (!written) return written.error();
  return file_name;
}

}  // namespace shell_core::diagnostics

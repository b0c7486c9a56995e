/*
 * Builds the report from top to bottom in one string, using only values already gathered, so the
 * same Report gives the same text. The header lines are always written, while window events and
 * server output are left out when the Report holds none.
 */
#include "diagnostics/report.hpp"

#include "process/utc_time.hpp"

namespace shell_core::diagnostics {

std::string render_report(const Report& report) {
  std::string text;
  const auto line = [&text](std::string_view content) {
    text += content;
    text += '\n';
  };
  line("Orlo shell diagnostics");
  line("Generated at: " + report.generated_at);
  line("Role: " + report.role);
  line("Shell version: " + report.shell_version);
  line("System: " + report.operating_system + " " + report.architecture);
  line("Server URL: " + report.server_url.value_or("not set"));
  line("Supervisor: " + report.supervisor);
  line("Page sandbox: " + report.page_sandbox);
  if (!report.window_events.empty()) {
    line("");
    line("Window events:");
    for (const auto& event : report.window_events) {
      line("  " + process::format_utc(event.at) + " " + event.window + ": " + event.what + "; " +
           event.outcome);
    }
  }
  if (!report.server_output) return text;

  const ServerOutputSection& output = *report.server_output;
  line("");
  line("Server output log: " + output.log_path);
  line("Archives:");
  if (output.archives.empty()) line("  none");
  for (const auto& archive : output.archives) {
    line("  " + archive.file_name + " (" + std::to_string(archive.size) + " bytes)");
  }
  line("");
  line("Last " + std::to_string(kReportTailBytes) + " bytes of server output:");
  // Appended directly, because line() would put a second line feed after a tail that already ends
  // in one.
  text += output.tail;
  // With an empty tail the text already ends in the heading's line feed, so ends_with alone would
  // add nothing; the second test adds an empty line there.
  if (!text.ends_with('\n') || output.tail.empty()) text += '\n';
  return text;
}

}  // namespace shell_core::diagnostics

// The technician's diagnostics report: what the shell knows about itself,
// gathered first and then rendered as text in one pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/window_events.hpp"

namespace shell_core::diagnostics {

// The report shows at most this much of the server output log.
inline constexpr std::size_t kReportTailBytes = 65536;

// What the supervisor line says on the roles that have no server.
inline constexpr std::string_view kNotSupervised = "not supervised";

struct Archive {
  std::string file_name;
  std::uint64_t size = 0;
  bool operator==(const Archive&) const = default;
};

struct ServerOutputSection {
  std::string log_path;
  std::vector<Archive> archives;  // by ascending generation
  std::string tail;
};

struct Report {
  std::string generated_at;  // "2026-12-14 16:56:51 UTC"
  std::string role;
  std::string shell_version;
  std::string operating_system;
  std::string architecture;
  std::optional<std::string> server_url;
  std::string supervisor;                            // a status name or "not supervised"
  std::string page_sandbox;                          // "on" or "off: <reason>"
  std::vector<WindowEvent> window_events;            // oldest first; the section only when any
  std::optional<ServerOutputSection> server_output;  // admin only
};

// The report's text: line-feed line ends, the tail as read and ending with
// exactly one line feed added when it has none. Window events, when there
// are any, come after the page sandbox line, before the server output, so
// that the server's output stays the report's end.
std::string render_report(const Report& report);

}  // namespace shell_core::diagnostics

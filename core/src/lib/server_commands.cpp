/*
 * Answers the pages' commands about the server, with each handler taking the role and the
 * supervisor from the command context. Outside the admin role the output and milestone commands
 * are rejected, while `connect`, the status and the report still answer. What a `connect` led to
 * is read back through the status and the milestones.
 */
#include "lib/server_commands.hpp"

#include "diagnostics/save_report.hpp"
#include "diagnostics/tail_reader.hpp"
#include "process/log_location.hpp"

namespace shell_core::lib {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kNoServerOutput = "no server output on this role";
constexpr std::size_t kPageTailBytes = 2048;

bool is_admin(const CommandContext& context) {
  return context.state.role == state::Role::admin;
}

// Starts the server on the admin's first connect; a failed start shows in
// the status and the milestones, never as a rejection.
CommandResult connect(const CommandContext& context) {
  // In the other roles this starts nothing and still answers null, so a page may call it whatever
  // its role.
  if (is_admin(context)) {
    auto supervisor = context.state.supervisor;
    supervisor.ensure_started(context.app);
  }
  return ordered_json(nullptr);
}

CommandResult server_status(const CommandContext& context) {
  return ordered_json(process::wire_name(context.state.supervisor.current_status().status));
}

CommandResult save_diagnostics(const CommandContext& context) {
  // Stays empty outside the admin role, where the supervisor is never given a launch plan.
  std::optional<process::SupervisorStatus> status;
  if (is_admin(context)) status = context.state.supervisor.current_status().status;
  auto saved = diagnostics::save_diagnostics(context.app, context.state.role, status);
  if (!saved) return saved.error();
  return ordered_json(saved.value());
}

CommandResult server_output_tail(const CommandContext& context) {
  if (!is_admin(context)) return shell_platform::Error{std::string(kNoServerOutput)};
  const auto log = process::log_path(context.app);
  if (!log) return log.error();
  return ordered_json(diagnostics::read_tail(log.value(), kPageTailBytes));
}

CommandResult boot_milestones(const CommandContext& context) {
  if (!is_admin(context)) return shell_platform::Error{std::string(kNoServerOutput)};
  // Made an array explicitly: a default ordered_json is null, so an empty list of milestones would
  // reach the page as null instead of [].
  ordered_json milestones = ordered_json::array();
  for (const auto& milestone : context.state.supervisor.milestones_snapshot()) {
    milestones.push_back(process::to_json(milestone));
  }
  return milestones;
}

}  // namespace

CommandTable server_commands() {
  return {
      {"connect", connect},
      {"server_status", server_status},
      {"save_diagnostics", save_diagnostics},
      {"server_output_tail", server_output_tail},
      {"boot_milestones", boot_milestones},
  };
}

}  // namespace shell_core::lib

// One boot progress report of the Shop server, or the supervisor's own
// report on starting it (step "spawn").
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell_core::process {

// Step, error and detail are cut to this many bytes, on a character boundary.
inline constexpr std::size_t kMilestoneTextLimit = 512;

struct BootMilestone {
  std::string step;
  std::string state;  // "start", "ok" or "fail" by convention; kept whole
  std::optional<std::string> error;
  std::optional<std::string> detail;

  bool operator==(const BootMilestone&) const = default;
};

// The supervisor's own milestones for a start attempt.
BootMilestone spawn_succeeded();
BootMilestone spawn_failed(std::string_view error);

// Cuts valid UTF-8 `text` to kMilestoneTextLimit bytes without splitting a
// character.
std::string cut_milestone_text(std::string_view text);

// {"step":..,"state":..,"error":..,"detail":..} in this key order, absent
// fields as null.
nlohmann::ordered_json to_json(const BootMilestone& milestone);

// The JSON array text of `milestones`, as `boot_milestones` answers it.
std::string to_json_text(const std::vector<BootMilestone>& milestones);

}  // namespace shell_core::process

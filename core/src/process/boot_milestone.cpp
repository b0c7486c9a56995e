/*
 * Makes the records of a server start attempt and renders lists of them as JSON text.
 */
#include "process/boot_milestone.hpp"

#include <nlohmann/json.hpp>

#include "util/utf8.hpp"

namespace shell_core::process {

BootMilestone spawn_succeeded() {
  return {"spawn", "ok", std::nullopt, std::nullopt};
}

BootMilestone spawn_failed(std::string_view error) {
  // An error of 511 ASCII bytes followed by a two-byte character is cut to 511 bytes, not 512.
  return {"spawn", "fail", cut_milestone_text(error), std::nullopt};
}

std::string cut_milestone_text(std::string_view text) {
  return std::string(util::cut_at_char_boundary(text, kMilestoneTextLimit));
}

nlohmann::ordered_json to_json(const BootMilestone& milestone) {
  const auto optional_text = [](const std::optional<std::string>& text) {
    // An absent text becomes null rather than a missing key, so each object has the same four
    // keys.
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["step"] = milestone.step;
  json["state"] = milestone.state;
  json["error"] = optional_text(milestone.error);
  json["detail"] = optional_text(milestone.detail);
  return json;
}

std::string to_json_text(const std::vector<BootMilestone>& milestones) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& milestone : milestones) array.push_back(to_json(milestone));
  // Indent -1 keeps the text on one line. The replace handler substitutes invalid UTF-8, where the
  // default one would throw.
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace shell_core::process

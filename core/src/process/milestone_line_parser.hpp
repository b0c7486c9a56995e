// Recognises the Shop server's boot progress lines on its standard output:
// one JSON object per line with "orlo": "boot", a string "step" and a string
// "state", optionally a string "error" and a string "detail".
#pragma once

#include <optional>
#include <string_view>

#include "process/boot_milestone.hpp"

namespace shell_core::process {

// The milestone that `line` (valid UTF-8, without its line end) reports, or
// nothing when the line is anything else: not one JSON document, not an
// object, or without the marker and the two required strings. Texts longer
// than the limit are cut; other keys are ignored.
std::optional<BootMilestone> parse_milestone_line(std::string_view line);

}  // namespace shell_core::process

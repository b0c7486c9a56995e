// What a server's answer to its health route says about it, judged as the
// bootstrap pages judge it: the shop server, healthy or in recovery mode;
// something else; or no server at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell_platform/platform.hpp"

namespace shell_core::outage {

enum class HealthVerdict { healthy, recovery, foreign, down };

// The health route under a server's origin: "<origin>/api/health".
std::string health_address(std::string_view origin);

// Nothing (no answer in time) is `down`. A success status with a JSON body
// whose "service" is the shop server's identity is `healthy`, any other
// success `foreign`; 503 with a JSON body whose "status" is "recovery" is
// `recovery` with the identity and `foreign` without; everything else `down`.
HealthVerdict health_verdict(const std::optional<shell_platform::HttpAnswer>& answer);

}  // namespace shell_core::outage

/*
 * Sorts an answer into a verdict by its status code first and its JSON body second. A body that
 * does not parse, or is not an object, matches no field: after a success that means foreign, after
 * a 503 down. Parsing reports failure by value, so a garbled body still yields a verdict.
 */
#include "outage/health_verdict.hpp"

#include <nlohmann/json.hpp>

namespace shell_core::outage {
namespace {

// The shop server names itself so in every answer of its health route.
constexpr std::string_view kServiceIdentity = "orlo-shop-server";

std::optional<nlohmann::json> json_object(const std::string& body) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

bool names(const nlohmann::json& body, const char* key, std::string_view value) {
  // The type is checked before get, which would throw on a number, for instance.
  const auto found = body.find(key);
  return found != body.end() && found->is_string() && found->get<std::string>() == value;
}

}  // namespace

std::string health_address(std::string_view origin) {
  return std::string(origin) + "/api/health";
}

HealthVerdict health_verdict(const std::optional<shell_platform::HttpAnswer>& answer) {
  if (!answer) return HealthVerdict::down;
  if (answer->status >= 200 && answer->status <= 299) {
    const auto body = json_object(answer->body);
    return body && names(*body, "service", kServiceIdentity) ? HealthVerdict::healthy
                                                             : HealthVerdict::foreign;
  }
  if (answer->status != 503) return HealthVerdict::down;
  const auto body = json_object(answer->body);
  // Status comes before identity: a 503 that names the service but not recovery is down.
  if (!body || !names(*body, "status", "recovery")) return HealthVerdict::down;
  return names(*body, "service", kServiceIdentity) ? HealthVerdict::recovery
                                                   : HealthVerdict::foreign;
}

}  // namespace shell_core::outage

/*
 * Looks up a role's short name and window title in one table, whose rows must keep the enum's
 * order; a value past the last row throws std::out_of_range.
 */
#include "state/role.hpp"

#include <array>

namespace shell_core::state {
namespace {

struct RoleNames {
  std::string_view name;
  std::string_view title;
};

// Indexed by the role's value.
constexpr std::array<RoleNames, 3> kRoles{{
    {"admin", "Orlo Admin"},
    {"client", "Orlo Client"},
    {"tv", "Orlo TV"},
}};

}  // namespace

std::string_view name(Role role) { return kRoles.at(static_cast<std::size_t>(role)).name; }

std::string_view window_title(Role role) {
  return kRoles.at(static_cast<std::size_t>(role)).title;
}

}  // namespace shell_core::state

#include "manifest/identity.hpp"

#include <string>

#include "shell_core/build_info.hpp"

namespace shell_core::manifest {

shell_platform::AppIdentity identity(state::Role role) {
  const std::string role_name(state::name(role));
  return shell_platform::AppIdentity{
      .product_name = std::string(state::window_title(role)),
      .identifier = "app.orlo." + role_name,
      .version = std::string(build_info::kVersion),
      .executable_name = "orlo-" + role_name,
  };
}

std::string_view product_path(state::Role role) { return state::name(role); }

}  // namespace shell_core::manifest

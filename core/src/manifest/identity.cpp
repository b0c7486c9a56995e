/*
 * Derives a role's program identity from its short name and window title, and builds the script
 * that tells pages the shell's version and role. For the tv role the identifier is "app.orlo.tv"
 * and the executable "orlo-tv".
 */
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

std::string_view product_path(state::Role role) {
  return state::name(role);
}

namespace {

// U+0080..U+009F are the two-byte sequences C2 80..C2 9F.
bool needs_escaping(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20 without
    // this cast.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == '"' || byte == '\\' || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> identity_init_script(std::string_view version, state::Role role) {
  if (needs_escaping(version)) return std::nullopt;
  return "window.__ORLO_SHELL__ = Object.freeze({ version: \"" + std::string(version) +
         "\", role: \"" + std::string(state::name(role)) + "\" });";
}

}  // namespace shell_core::manifest

/*
 * Builds the update dialogs' texts around version strings, which are inserted as given after a
 * "v", so callers pass them without one.
 */
#include "updates/update_messages.hpp"

namespace shell_core::updates {

std::string up_to_date_message(std::string_view installed_version) {
  return "You're up to date. (v" + std::string(installed_version) + ")";
}

namespace {

// Keeps the opening of both update messages the same: "2.1.0" and "2.0.0" give "Update available:
// v2.1.0" and, on the next line, "Installed: v2.0.0". It ends without a line feed, so the callers'
// text starts with two to leave a blank line.
std::string both_versions(std::string_view offered_version, std::string_view installed_version) {
  return "Update available: v" + std::string(offered_version) + "\nInstalled: v" +
         std::string(installed_version);
}

}  // namespace

std::string update_available_message(std::string_view offered_version,
                                     std::string_view installed_version) {
  return both_versions(offered_version, installed_version) +
         "\n\nThe app will close, install, and reopen itself. If it does not reopen on its own, "
         "start it again.";
}

std::string package_update_message(std::string_view offered_version,
                                   std::string_view installed_version) {
  return both_versions(offered_version, installed_version) +
         "\n\nThis copy is updated through the system's package manager, with the computer's "
         "other software updates. If the new version does not arrive, contact Orlo support.";
}

}  // namespace shell_core::updates

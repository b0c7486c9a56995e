#include "updates/update_messages.hpp"

namespace shell_core::updates {

std::string up_to_date_message(std::string_view installed_version) {
  return "You're up to date. (v" + std::string(installed_version) + ")";
}

std::string update_available_message(std::string_view offered_version,
                                     std::string_view installed_version) {
  return "Update available: v" + std::string(offered_version) + "\nInstalled: v" +
         std::string(installed_version) +
         "\n\nThe app will close, install, and reopen itself. If it does not reopen on its own, "
         "start it again.";
}

}  // namespace shell_core::updates

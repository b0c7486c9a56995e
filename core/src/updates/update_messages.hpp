// What the update flow tells the user.
#pragma once

#include <string>
#include <string_view>

namespace shell_core::updates {

inline constexpr std::string_view kUpdateServerUnreachable =
    "Could not reach the update server. Check the internet connection and try again. "
    "Contact Orlo support.";
inline constexpr std::string_view kUpdateFailed =
    "The update could not be downloaded or verified. No changes were made. Contact Orlo support.";
inline constexpr std::string_view kInstallNow = "Install now";
inline constexpr std::string_view kLater = "Later";

// "You're up to date. (v2.0.0)"
std::string up_to_date_message(std::string_view installed_version);

// The consent question: both versions, then what installing does.
std::string update_available_message(std::string_view offered_version,
                                     std::string_view installed_version);

// An update offered to a copy that the system's package manager updates:
// both versions, then who installs it.
std::string package_update_message(std::string_view offered_version,
                                   std::string_view installed_version);

}  // namespace shell_core::updates

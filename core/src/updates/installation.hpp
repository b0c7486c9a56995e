// How this copy of the shell was installed, which decides who updates it.
#pragma once

#include <filesystem>
#include <string_view>

namespace shell_core::updates {

enum class Installation {
  // A self-contained app folder the user can write: the shell updates it.
  app_folder,
  // Installed by the system's package manager, or in a folder the user
  // cannot write: the package manager updates it, never the shell.
  package,
};

inline constexpr std::string_view kDpkgInfoFolder = "/var/lib/dpkg/info";

// Looks at the installed folder only when asked (the update check), not at
// start-up. `executable` is the running program in its app folder; the
// package that would own it is named like the program ("orlo-client"), and
// dpkg keeps that package's file list in `dpkg_info`.
Installation installation_of(const std::filesystem::path& executable,
                             const std::filesystem::path& dpkg_info = kDpkgInfoFolder);

}  // namespace shell_core::updates

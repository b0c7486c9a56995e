// The updater: the update manifest over HTTPS, downloads verified against the
// release key, and installs that swap the application folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell_platform/result.hpp"
#include "updates/deferred_start.hpp"
#include "updates/installation.hpp"
#include "updates/update_room.hpp"
#include "updates/updater.hpp"

namespace shell_core::updates {

struct UpdaterSettings {
  std::string endpoint_template;  // with {{product}}, {{target}}, {{arch}}, {{current_version}}
  std::string public_key;         // base64 text of the minisign public key file
  std::string product;            // "admin", "client" or "tv"
  std::string target;             // "linux"
  std::string arch;               // "x86_64"
  std::string current_version;    // "2.0.0"
  std::filesystem::path installed_folder;  // the application folder an update replaces
  std::string executable_name;             // the program in it that is started afterwards
  // Who updates the installed folder: a package's is never touched here.
  Installation installation = Installation::app_folder;
  // Trust only this certificate authority instead of the system's.
  std::optional<std::filesystem::path> certificate_authority;
  // The largest download accepted, and the space an update leaves free on
  // the installed folder's disk.
  std::uint64_t max_download_bytes = kMaxUpdateBytes;
  std::uint64_t keep_free_bytes = kKeptFreeBytes;
  // Runs once the new version is unpacked and checked, just before it is
  // swapped in for the installed folder and the process ends.
  std::function<void()> before_exit;
  // Runs when that swap failed after `before_exit` had run: the process goes
  // on with the installed folder, and what the hook stopped may run again.
  std::function<void()> after_failed_swap;
  // Gives up the single-instance claim before the new version is started,
  // so that it runs as the first instance instead of handing over to this
  // ending process.
  std::function<void()> release_instance;
  // Ends this process once the new version is in place. `start` (nothing
  // when it could not be arranged) starts the new version as soon as it is
  // dropped, so it is kept until the process ends. By default it is, and
  // nothing else is done.
  std::function<void(std::optional<DeferredStart> start)> end_process;
};

// Fails when the settings cannot work: a public key that is not a minisign
// key, an endpoint that is not an HTTPS address once filled in, or no
// installed folder or executable name.
shell_platform::Result<std::unique_ptr<Updater>> make_https_updater(UpdaterSettings settings);

}  // namespace shell_core::updates

// The updater as the update flow uses it: check, then download and install.
#pragma once

#include <functional>

#include "shell_platform/result.hpp"
#include "updates/https_client.hpp"
#include "updates/installation.hpp"
#include "updates/update_manifest.hpp"

namespace shell_core::updates {

class Updater {
 public:
  virtual ~Updater() = default;

  // Asks the update server whether a newer version exists.
  virtual shell_platform::Result<ManifestAnswer> check() = 0;

  // Whether this copy installs updates itself or the package manager does.
  virtual Installation installation() const { return Installation::app_folder; }

  // Downloads `update` (reporting every chunk, then the end of the download),
  // verifies its signature, runs the before-exit hook, installs it, arranges
  // the new version's start for when this process has ended and sets about
  // ending it. Returns once that is under way, or on failure with nothing
  // installed.
  virtual shell_platform::Result<void> download_and_install(
      const OfferedUpdate& update, const ChunkCallback& on_chunk,
      const std::function<void()>& on_download_finished) = 0;
};

}  // namespace shell_core::updates

// Makes what the installer wrote reach the disk before anything refers to
// it. Without it, a power cut soon after an update can bring back the folder
// swap (and the removal of the old folder) but not the new files' contents:
// empty programs under the installed name and no old version to go back to.
#pragma once

#include <filesystem>

#include "shell_platform/result.hpp"

namespace shell_core::updates {

// The installer's calls, in the order it makes them; a test may record them.
class DiskFlush {
 public:
  virtual ~DiskFlush() = default;

  // Every file, link and folder written below `folder`, the folder itself
  // included.
  virtual shell_platform::Result<void> flush_tree(const std::filesystem::path& folder) const;

  // The entries of `folder`: names added to it, taken from it or renamed.
  virtual shell_platform::Result<void> flush_entries(const std::filesystem::path& folder) const;
};

}  // namespace shell_core::updates

// Downloads that are staged and not yet reported finished, each by its own
// id: two downloads of one address are two entries.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "shell_platform/platform.hpp"

namespace shell_core::downloads {

struct PendingDownload {
  std::filesystem::path staged_path;
  std::string clean_name;
};

// Safe to share between threads; the lock is held for one insert or removal.
class PendingDownloads {
 public:
  void record(shell_platform::DownloadId id, PendingDownload download);

  // Removes and answers the entry for `id`, if there is one.
  std::optional<PendingDownload> take(shell_platform::DownloadId id);

 private:
  std::mutex mutex_;
  std::map<shell_platform::DownloadId, PendingDownload> entries_;
};

}  // namespace shell_core::downloads

/*
 * Holds staged downloads under one mutex. Taking an entry also removes it, so a second finish for
 * the same id finds nothing.
 */
#include "downloads/pending_downloads.hpp"

namespace shell_core::downloads {

void PendingDownloads::record(shell_platform::DownloadId id, PendingDownload download) {
  std::lock_guard lock(mutex_);
  // Recording an id again replaces its earlier entry.
  entries_.insert_or_assign(id, std::move(download));
}

std::optional<PendingDownload> PendingDownloads::take(shell_platform::DownloadId id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  PendingDownload download = std::move(found->second);
  entries_.erase(found);
  return download;
}

}  // namespace shell_core::downloads

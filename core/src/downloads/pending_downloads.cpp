#include "downloads/pending_downloads.hpp"

namespace shell_core::downloads {

void PendingDownloads::record(const std::string& url, PendingDownload download) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(url, std::move(download));
}

std::optional<PendingDownload> PendingDownloads::take(const std::string& url) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(url);
  if (found == entries_.end()) return std::nullopt;
  PendingDownload download = std::move(found->second);
  entries_.erase(found);
  return download;
}

}  // namespace shell_core::downloads

// Downloads that are staged and not yet reported finished, by address.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace shell_core::downloads {

struct PendingDownload {
  std::filesystem::path staged_path;
  std::string clean_name;
};

// Safe to share between threads; the lock is held for one insert or removal.
class PendingDownloads {
 public:
  // A second download of the same address replaces the first one's entry.
  void record(const std::string& url, PendingDownload download);

  // Removes and answers the entry for `url`, if there is one.
  std::optional<PendingDownload> take(const std::string& url);

 private:
  std::mutex mutex_;
  std::map<std::string, PendingDownload, std::less<>> entries_;
};

}  // namespace shell_core::downloads

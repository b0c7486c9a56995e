#include "downloads/admin_download_handler.hpp"

#include <memory>

#include "downloads/clean_name.hpp"
#include "downloads/detached_thread.hpp"
#include "downloads/discard_file.hpp"
#include "downloads/pending_downloads.hpp"
#include "downloads/save_failure.hpp"
#include "downloads/save_flow.hpp"
#include "downloads/staged_names.hpp"
#include "downloads/staging_folder.hpp"

namespace shell_core::downloads {

using shell_platform::DownloadDecision;
using shell_platform::DownloadId;

namespace {

struct AdminDownloads {
  StagedNames names;
  PendingDownloads pending;
};

DownloadDecision on_requested(shell_platform::Application& app, AdminDownloads& downloads,
                              DownloadId id, std::string& destination) {
  std::string name = clean_name(destination);
  auto folder = create_staging_folder(app);
  if (!folder) {
    show_save_failure_in_background(app);
    return DownloadDecision::cancel;
  }
  // The staged name is one component that starts with a digit, so the file
  // stays inside the staging folder whatever the server proposed.
  std::filesystem::path staged_path = folder.value() / downloads.names.next(name);
  destination = staged_path.string();
  downloads.pending.record(id, {std::move(staged_path), std::move(name)});
  return DownloadDecision::proceed;
}

void on_finished(shell_platform::Application& app, AdminDownloads& downloads, DownloadId id,
                 const std::optional<std::string>& path, bool succeeded) {
  auto download = downloads.pending.take(id);
  if (!download) return;

  if (!succeeded || !path) {
    discard_file(download->staged_path);
    show_save_failure_in_background(app);
    return;
  }

  std::filesystem::path downloaded_file(*path);
  // The program does not end under a person choosing where the file goes,
  // nor while it is moved there: the save holds the loop until it is done.
  std::shared_ptr<shell_platform::LoopHold> hold = app.keep_running();
  const bool started = start_detached([&app, downloaded_file, name = download->clean_name, hold] {
    save_download(app, downloaded_file, name);
  });
  // Without a thread there is no dialog to ask in; the file must not linger.
  if (!started) discard_file(downloaded_file);
}

}  // namespace

shell_platform::DownloadHandler admin_download_handler(shell_platform::Application& app) {
  auto downloads = std::make_shared<AdminDownloads>();
  shell_platform::DownloadHandler handler;
  // Downloads are told apart by id, never by address: two downloads of one
  // export may run at once, and each must keep its own file and dialog.
  handler.requested = [&app, downloads](DownloadId id, const std::string&,
                                        std::string& destination) {
    return on_requested(app, *downloads, id, destination);
  };
  handler.finished = [&app, downloads](DownloadId id, const std::string&,
                                       const std::optional<std::string>& path, bool succeeded) {
    on_finished(app, *downloads, id, path, succeeded);
  };
  return handler;
}

}  // namespace shell_core::downloads

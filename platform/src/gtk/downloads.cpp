/*
 * Follows one download from the choice of its destination to its end. follow_download ties a
 * FollowedDownload to the download object, and the three signal handlers share it: the first
 * settles the destination, the second notes a failure, and the last reports the result. `reported`
 * keeps that to a single report.
 */
#include "downloads.hpp"

#include <webkit2/webkit2.h>

#include <atomic>

#include "paths.hpp"

namespace shell_platform::gtk {
namespace {

struct FollowedDownload {
  DownloadHandler handler;
  DownloadId id = 0;
  std::string url;
  bool failed = false;
  bool reported = false;  // finished once, or cancelled by the handler
};

FollowedDownload& followed(gpointer data) {
  return *static_cast<FollowedDownload*>(data);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  auto& state = followed(data);
  // Without a suggested name the file is called "download".
  std::string destination =
      (download_folder() / (suggested_name ? suggested_name : "download")).string();
  if (!state.handler.requested) {
    webkit_download_set_destination(download, destination.c_str());
    return TRUE;
  }
  if (state.handler.requested(state.id, state.url, destination) == DownloadDecision::cancel) {
    // Set before the cancel, because a cancelled download still emits "finished", which must then
    // stay silent.
    state.reported = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, destination.c_str());
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
  // WebKit emits "finished" after "failed" too, so the report is left to on_finished.
  followed(data).failed = true;
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto& state = followed(data);
  if (state.reported) return;
  state.reported = true;
  if (!state.handler.finished) return;
  std::optional<std::string> path;
  if (const char* destination = webkit_download_get_destination(download)) {
    if (g_str_has_prefix(destination, "file:")) {
      if (char* local = g_filename_from_uri(destination, nullptr, nullptr)) {
        path = local;
        g_free(local);
      }
    } else {
      path = destination;
    }
  }
  state.handler.finished(state.id, state.url, path, !state.failed);
}

}  // namespace

void follow_download(WebKitDownload* download, const DownloadHandler& handler) {
  // One counter serves the whole process, so ids differ between windows as well.
  static std::atomic<DownloadId> next_id{0};
  auto* state = new FollowedDownload{handler, next_id.fetch_add(1), {}, false, false};
  if (WebKitURIRequest* request = webkit_download_get_request(download)) {
    state->url = webkit_uri_request_get_uri(request);
  }
  // The download owns the state and frees it with itself, which keeps the bare pointer given to
  // the handlers below valid.
  g_object_set_data_full(G_OBJECT(download), "orlo-followed", state,
                         [](gpointer data) { delete static_cast<FollowedDownload*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

}  // namespace shell_platform::gtk

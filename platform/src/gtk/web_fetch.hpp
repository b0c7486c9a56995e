// One plain GET to a web server from the shell's own process, for the
// checks the shell makes itself (a server's health while a page of it waits
// for an answer). libsoup is the engine's own HTTP library, so it costs the
// process nothing it did not load already.
//
// Loop thread only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "shell_platform/platform.hpp"

typedef struct _SoupSession SoupSession;

namespace shell_platform::gtk {

class WebFetcher {
 public:
  WebFetcher();
  ~WebFetcher();
  WebFetcher(const WebFetcher&) = delete;
  WebFetcher& operator=(const WebFetcher&) = delete;

  // `done` runs later on the loop thread with the status and at most the
  // first 64 KiB of the body, or with nothing when no whole answer came
  // within `limit`. A fetch still running when the fetcher goes ends with
  // nothing.
  void fetch(const std::string& url, std::chrono::milliseconds limit,
             std::function<void(std::optional<HttpAnswer>)> done);

 private:
  SoupSession* session_;
};

}  // namespace shell_platform::gtk

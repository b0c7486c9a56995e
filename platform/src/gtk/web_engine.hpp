// The web engine shared by every window: one web context serving the
// built-in pages, one set of settings, the sandbox its web processes run in,
// and the routing of downloads to the window whose view started them. Each
// window's page runs in a web process of its own, so that a page that dies or
// hangs takes no other window with it: the admin's TV window, the update
// progress window (whose built-in page may call every command) and the main
// window never share one.
#pragma once

#include <functional>
#include <vector>

#include "shell_platform/platform.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace shell_platform::gtk {

class WebEngine {
 public:
  // The download handler of the window showing a view, or null for the web
  // view's default behaviour.
  using DownloadRouter = std::function<const DownloadHandler*(WebKitWebView* view)>;

  // `pages` must outlive the engine. The web processes run in WebKit's
  // sandbox when `sandbox` says it is on (see sandbox_probe.hpp).
  WebEngine(const PageSource* pages, DownloadRouter router, PageSandbox sandbox);
  ~WebEngine();
  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;

  // A new view with its own content manager (the view holds the reference)
  // and a web process of its own.
  WebKitWebView* create_view(WebKitUserContentManager* manager);

  const PageSandbox& sandbox() const { return sandbox_; }

 private:
  WebKitWebContext* context_;
  WebKitSettings* settings_;
  DownloadRouter router_;
  PageSandbox sandbox_;                // fixed once the constructor is done
  std::vector<WebKitWebView*> views_;  // open views, oldest first
  bool script_engine_warmed_ = false;
};

}  // namespace shell_platform::gtk

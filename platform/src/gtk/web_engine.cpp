#include "web_engine.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>

#include "downloads.hpp"
#include "page_scheme.hpp"
#include "sandbox_probe.hpp"

namespace shell_platform::gtk {
namespace {

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  const auto& router = *static_cast<const WebEngine::DownloadRouter*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (view == nullptr) return;
  const DownloadHandler* handler = router(view);
  if (handler == nullptr || (!handler->requested && !handler->finished)) return;
  follow_download(download, *handler);
}

// A page's bridge calls reach this process as script values, which live in a
// script context that the engine makes here for the first of them and keeps:
// making it (the script engine's start included) held up the first call's
// answer by more than all the calls after it. Asking the first view for one
// value while its first page still loads, when this process has little else
// to do, makes that context then.
void on_warm_up_value(GObject* view, GAsyncResult* result, gpointer) {
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value != nullptr) g_object_unref(value);
}

gboolean warm_up_script_engine(gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "0", -1, nullptr, nullptr, nullptr,
                                      on_warm_up_value, nullptr);
  g_object_unref(view);
  return G_SOURCE_REMOVE;
}

void forget_view(WebKitWebView* view, gpointer data) {
  std::erase(*static_cast<std::vector<WebKitWebView*>*>(data), view);
}

}  // namespace

WebEngine::WebEngine(const PageSource* pages, DownloadRouter router, PageSandbox sandbox)
    : context_(webkit_web_context_new()),
      settings_(webkit_settings_new()),
      router_(std::move(router)),
      sandbox_(std::move(sandbox)) {
  // Before the context starts its first web process. Of what WebKit opens to
  // the sandbox nothing is added but a display socket it would miss: the
  // pages reach files and the network only through the engine's other
  // processes.
  if (sandbox_.on) {
    const DisplayReach display = display_reach();
    if (display.unreachable) {
      sandbox_ = PageSandbox{false, *display.unreachable};
    } else if (display.path_to_add) {
      webkit_web_context_add_path_to_sandbox(context_, display.path_to_add->c_str(), FALSE);
    }
  }
  webkit_web_context_set_sandbox_enabled(context_, sandbox_.on ? TRUE : FALSE);
  if (!sandbox_.on) std::fprintf(stderr, "orlo: page sandbox off: %s\n", sandbox_.why_off.c_str());
  serve_pages(context_, pages);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), &router_);
  // Compositing on the GPU costs start-up time and memory, and the pages are
  // simple documents.
  webkit_settings_set_hardware_acceleration_policy(settings_,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings_, FALSE);
}

WebEngine::~WebEngine() {
  g_signal_handlers_disconnect_by_data(context_, &router_);
  for (WebKitWebView* view : views_) g_signal_handlers_disconnect_by_data(view, &views_);
  g_object_unref(settings_);
  g_object_unref(context_);
}

WebKitWebView* WebEngine::create_view(WebKitUserContentManager* manager) {
  const bool warm_up = views_.empty() && !script_engine_warmed_;
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings",
                                   settings_, "user-content-manager", manager, nullptr));
  views_.push_back(view);
  g_signal_connect(view, "destroy", G_CALLBACK(forget_view), &views_);
  if (warm_up) {
    // At idle, once the view has started loading its page.
    script_engine_warmed_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, warm_up_script_engine, g_object_ref(view), nullptr);
  }
  return view;
}

}  // namespace shell_platform::gtk

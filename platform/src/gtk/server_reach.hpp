// Follows a web view's top-level loads for the window's ServerReachHandler:
// which loads of web addresses wait for an answer, which servers answered,
// and which loads failed because their server could not be reached, whose
// error page the handler's address replaces.
#pragma once

#include "shell_platform/platform.hpp"

typedef struct _GError GError;
typedef struct _WebKitURIRequest WebKitURIRequest;
typedef struct _WebKitWebResource WebKitWebResource;
typedef struct _WebKitWebView WebKitWebView;

namespace shell_platform::gtk {

class ServerReachWatch {
 public:
  // Holds a reference on `view` until destroyed.
  ServerReachWatch(WebKitWebView* view, ServerReachHandler handler);
  ~ServerReachWatch();
  ServerReachWatch(const ServerReachWatch&) = delete;
  ServerReachWatch& operator=(const ServerReachWatch&) = delete;

 private:
  static void on_load_changed(WebKitWebView* view, int event, void* self);
  static int on_load_failed(WebKitWebView* view, int event, const char* uri, GError* error,
                            void* self);
  static void on_terminated(WebKitWebView* view, int reason, void* self);
  static void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                       WebKitURIRequest* request, void* self);
  void wait_for(const char* uri);
  void settle();

  WebKitWebView* view_;
  ServerReachHandler handler_;
  bool loading_ = false;  // a top-level load started and has not committed or ended
  bool waiting_ = false;  // a load told as waiting has not settled yet
};

// True for the errors of a load whose server could not be reached; false for
// cancelled loads, policy decisions (a download, a replaced navigation),
// certificate failures and anything else.
bool is_unreachable_server(const GError* error);

}  // namespace shell_platform::gtk

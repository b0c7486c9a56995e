#include "server_reach.hpp"

#include <webkit2/webkit2.h>

namespace shell_platform::gtk {
namespace {

// The status of the answer the view's page came with; 0 for a page the view
// made itself, such as its error page.
unsigned answer_status(WebKitWebView* view) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response =
      resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
  return response != nullptr ? webkit_uri_response_get_status_code(response) : 0;
}

}  // namespace

bool is_unreachable_server(const GError* error) {
  if (error == nullptr) return false;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_CONNECTION_CLOSED:  // also a reset
      case G_IO_ERROR_PARTIAL_INPUT:      // closed before a whole answer
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_HOST_NOT_FOUND:
        return true;
      default:
        return false;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) {
    return error->code == G_RESOLVER_ERROR_NOT_FOUND ||
           error->code == G_RESOLVER_ERROR_TEMPORARY_FAILURE;
  }
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT);
}

ServerReachWatch::ServerReachWatch(WebKitWebView* view, ServerReachHandler handler)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), handler_(std::move(handler)) {
  if (handler_.answered) {
    g_signal_connect(view_, "load-changed", G_CALLBACK(&ServerReachWatch::on_load_changed), this);
  }
  if (handler_.unreachable) {
    g_signal_connect(view_, "load-failed", G_CALLBACK(&ServerReachWatch::on_load_failed), this);
  }
}

ServerReachWatch::~ServerReachWatch() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
}

void ServerReachWatch::on_load_changed(WebKitWebView* view, int event, void* data) {
  if (event != WEBKIT_LOAD_COMMITTED || answer_status(view) == 0) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr) static_cast<ServerReachWatch*>(data)->handler_.answered(uri);
}

int ServerReachWatch::on_load_failed(WebKitWebView* view, int, const char* uri, GError* error,
                                     void* data) {
  if (uri == nullptr || !is_unreachable_server(error)) return FALSE;
  auto instead = static_cast<ServerReachWatch*>(data)->handler_.unreachable(uri);
  if (!instead) return FALSE;
  // Started here, the load replaces the failed one before the view can show
  // its error page.
  webkit_web_view_load_uri(view, instead->c_str());
  return TRUE;
}

}  // namespace shell_platform::gtk

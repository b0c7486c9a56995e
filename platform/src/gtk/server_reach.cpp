#include "server_reach.hpp"

#include <webkit2/webkit2.h>

#include <string_view>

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

bool is_web_address(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view text = uri;
  return text.starts_with("http://") || text.starts_with("https://");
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
  g_signal_connect(view_, "load-changed", G_CALLBACK(&ServerReachWatch::on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&ServerReachWatch::on_load_failed), this);
  g_signal_connect(view_, "resource-load-started",
                   G_CALLBACK(&ServerReachWatch::on_resource_load_started), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&ServerReachWatch::on_terminated),
                   this);
}

ServerReachWatch::~ServerReachWatch() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
}

// The engine's events of one top-level load come in order (started, perhaps
// redirected, then committed or failed, then finished), and a load given up
// for another fails before the other starts. The address a load goes to is
// that of the main frame's main resource: for a load the page itself began
// (a link, a script), the view's own address is still the old page's until
// the new one commits.
void ServerReachWatch::on_load_changed(WebKitWebView* view, int event, void* data) {
  auto* self = static_cast<ServerReachWatch*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->settle();
      self->loading_ = true;
      return;
    case WEBKIT_LOAD_REDIRECTED: {
      WebKitWebResource* main = webkit_web_view_get_main_resource(view);
      if (main != nullptr) self->wait_for(webkit_web_resource_get_uri(main));
      return;
    }
    case WEBKIT_LOAD_COMMITTED: {
      self->settle();
      self->loading_ = false;
      const char* uri = webkit_web_view_get_uri(view);
      if (uri != nullptr && answer_status(view) != 0 && self->handler_.answered) {
        self->handler_.answered(uri);
      }
      return;
    }
    default:
      self->settle();
      self->loading_ = false;
  }
}

void ServerReachWatch::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                                WebKitURIRequest* request, void* data) {
  auto* self = static_cast<ServerReachWatch*>(data);
  if (!self->loading_ || resource != webkit_web_view_get_main_resource(view)) return;
  self->wait_for(webkit_uri_request_get_uri(request));
}

void ServerReachWatch::wait_for(const char* uri) {
  settle();
  if (!is_web_address(uri) || !handler_.waiting) return;
  waiting_ = true;
  handler_.waiting(uri);
}

void ServerReachWatch::on_terminated(WebKitWebView*, int, void* data) {
  auto* self = static_cast<ServerReachWatch*>(data);
  self->settle();
  self->loading_ = false;
}

void ServerReachWatch::settle() {
  if (!waiting_) return;
  waiting_ = false;
  if (handler_.settled) handler_.settled();
}

int ServerReachWatch::on_load_failed(WebKitWebView* view, int, const char* uri, GError* error,
                                     void* data) {
  auto* self = static_cast<ServerReachWatch*>(data);
  self->settle();
  if (uri == nullptr || !is_unreachable_server(error) || !self->handler_.unreachable) return FALSE;
  auto instead = self->handler_.unreachable(uri);
  if (!instead) return FALSE;
  // Started here, the load replaces the failed one before the view can show
  // its error page.
  webkit_web_view_load_uri(view, instead->c_str());
  return TRUE;
}

}  // namespace shell_platform::gtk

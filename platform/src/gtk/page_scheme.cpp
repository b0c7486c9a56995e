/*
 * Requests under the page scheme are parsed, looked up by path in the page source and answered
 * from memory. A request that does not parse, names another host or finds no page gets a plain
 * 404, so each one is finished. The address helpers build and recognise URLs of the same origin
 * that the request handler accepts.
 */
#include "page_scheme.hpp"

#include <webkit2/webkit2.h>

#include <memory>

namespace shell_platform::gtk {
namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

void answer(WebKitURISchemeRequest* request, unsigned status, const char* reason,
            std::string_view mime_type, std::string_view bytes) {
  // The stream borrows the bytes without copying them, so they must stay valid until WebKit has
  // read the response.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string type(mime_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Without headers of its own the page sees no Content-Type at all.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // The response takes ownership of the headers, which is why only the response and the stream are
  // released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& pages = *static_cast<const PageSource*>(data);
  // The encoded flag leaves percent escapes in the path, so the page source is asked for "/a%20b",
  // not "/a b".
  std::unique_ptr<GUri, UriDeleter> uri(
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
  std::optional<BuiltinPage> page;
  if (uri && g_strcmp0(g_uri_get_host(uri.get()), "app") == 0 && pages) {
    std::string path = g_uri_get_path(uri.get());
    if (path.empty()) path = "/";
    page = pages(path);
    if (!page && path == "/") page = pages("/index.html");
  }
  if (page) {
    answer(request, 200, "OK", page->mime_type, page->bytes);
  } else {
    answer(request, 404, "Not Found", "text/plain", "not found");
  }
}

}  // namespace

std::string page_address(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kPageOrigin) + "/" + std::string(path);
}

bool is_own_page(std::string_view uri) {
  const std::string prefix = std::string(kPageOrigin) + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

void serve_pages(WebKitWebContext* context, const PageSource* pages) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, &on_page_request,
                                         const_cast<PageSource*>(pages), nullptr);
  // Lets the pages fetch their own origin's files; not "local", which would
  // stop ES modules from loading.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      webkit_web_context_get_security_manager(context), kPageScheme);
}

}  // namespace shell_platform::gtk

/*
 * Reduces an address to a comparable origin with GLib's URI parser, dropping path, query and user
 * info. The scheme, host and port are checked before the text is put together. GLib's allocations
 * sit in smart pointers, so the early returns release them too.
 */
#include "outage/http_origin.hpp"

#include <glib.h>

#include <memory>

namespace shell_core::outage {
namespace {

struct UriRelease {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

struct TextRelease {
  void operator()(char* text) const { g_free(text); }
};

}  // namespace

std::optional<std::string> http_origin(std::string_view address) {
  const std::string text(address);
  // Scheme normalization writes out the default port.
  std::unique_ptr<GUri, UriRelease> uri(g_uri_parse(
      text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE),
      nullptr));
  if (!uri) return std::nullopt;
  const std::string_view scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  const int port = g_uri_get_port(uri.get());
  // GLib reports a port it cannot tell as -1.
  if ((scheme != "http" && scheme != "https") || host == nullptr || *host == '\0' || port < 0) {
    return std::nullopt;
  }
  std::unique_ptr<char, TextRelease> lower_host(g_ascii_strdown(host, -1));
  const std::string_view name = lower_host.get();
  // An IPv6 address keeps its brackets, so the port stays apart from it.
  const std::string shown_host =
      name.find(':') != std::string_view::npos ? "[" + std::string(name) + "]" : std::string(name);
  // An https address with host Shop and no port gives host shop and port 443, equal to one that
  // spells these out.
  return std::string(scheme) + "://" + shown_host + ":" + std::to_string(port);
}

}  // namespace shell_core::outage

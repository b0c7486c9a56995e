// Addresses parsed with GLib's URI parser, released with their owner.
#pragma once

#include <glib.h>

#include <memory>
#include <string>
#include <string_view>

namespace shell_core::menu {

struct UriRelease {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using ParsedUri = std::unique_ptr<GUri, UriRelease>;

// Null when `address` is not an absolute URI.
inline ParsedUri parse_uri(std::string_view address, GUriFlags flags) {
  const std::string text(address);
  return ParsedUri(g_uri_parse(text.c_str(), flags, nullptr));
}

}  // namespace shell_core::menu

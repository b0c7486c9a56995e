#include "windows/page_addresses.hpp"

#include <optional>
#include <string>
#include <utility>

#include "windows/parsed_uri.hpp"

namespace shell_core::menu {
namespace {

// Absolute addresses only. The path and the query stay percent-encoded so
// that an encoded "/" or "&" cannot pass for a real one; the query is
// decoded pair by pair.
ParsedUri parse(std::string_view address) {
  return parse_uri(address,
                   static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED_PATH |
                                          G_URI_FLAGS_ENCODED_QUERY));
}

bool is_tv_path(std::string_view path) {
  return path == "/tv" || path == "/tv/";
}

// One form-encoded pair ("+" for a space, percent escapes), or nothing when
// it does not decode.
std::optional<std::pair<std::string, std::string>> decode_pair(const char* piece) {
  GUriParamsIter pairs;
  g_uri_params_iter_init(
      &pairs, piece, -1, "&",
      static_cast<GUriParamsFlags>(G_URI_PARAMS_WWW_FORM | G_URI_PARAMS_PARSE_RELAXED));
  char* key = nullptr;
  char* value = nullptr;
  if (!g_uri_params_iter_next(&pairs, &key, &value, nullptr)) return std::nullopt;
  std::pair<std::string, std::string> pair{key != nullptr ? key : "",
                                           value != nullptr ? value : ""};
  g_free(key);
  g_free(value);
  return pair;
}

bool has_fullscreen_pair(const char* query) {
  if (query == nullptr) return false;
  // GLib's iterator gives up on the first piece without "=", where form
  // decoding reads a name with an empty value and goes on; so each piece is
  // decoded on its own. Such a piece and an empty one can never be
  // "fullscreen=1" and are passed over.
  gchar** pieces = g_strsplit(query, "&", -1);
  bool found = false;
  for (gchar** piece = pieces; *piece != nullptr && !found; ++piece) {
    if (std::string_view(*piece).find('=') == std::string_view::npos) continue;
    const auto pair = decode_pair(*piece);
    found = pair && pair->first == "fullscreen" && pair->second == "1";
  }
  g_strfreev(pieces);
  return found;
}

}  // namespace

bool is_tv_page(std::string_view address) {
  const auto uri = parse(address);
  return uri && is_tv_path(g_uri_get_path(uri.get()));
}

bool is_tv_fullscreen_request(std::string_view address) {
  const auto uri = parse(address);
  return uri && is_tv_path(g_uri_get_path(uri.get())) &&
         has_fullscreen_pair(g_uri_get_query(uri.get()));
}

bool is_admin_page(std::string_view address) {
  const auto uri = parse(address);
  if (!uri) return false;
  const std::string_view scheme = g_uri_get_scheme(uri.get());
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view path = g_uri_get_path(uri.get());
  if (path != "/admin" && !path.starts_with("/admin/")) return false;
  return path != "/admin/login" && !path.starts_with("/admin/login/");
}

}  // namespace shell_core::menu

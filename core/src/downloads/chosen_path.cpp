/*
 * Sorts the dialog's answer into a plain path or an address with a scheme, and lets GLib decode
 * the address.
 */
#include "downloads/chosen_path.hpp"

#include <glib.h>

#include <memory>
#include <string>

namespace shell_core::downloads {
namespace {

template <class T>
using GOwned = std::unique_ptr<T, decltype(&g_free)>;

bool is_address(const std::string& answer) {
  if (answer.starts_with('/')) return false;
  GOwned<char> scheme(g_uri_parse_scheme(answer.c_str()), g_free);
  return scheme != nullptr;
}

}  // namespace

std::optional<std::filesystem::path> chosen_local_path(std::string_view answer) {
  const std::string text(answer);
  // "report.pdf" has no scheme, so it counts as a path and then fails the absolute check.
  if (!is_address(text)) {
    std::filesystem::path path(text);
    // A relative answer would land wherever the process happens to run.
    if (!path.is_absolute()) return std::nullopt;
    return path;
  }

  gchar* host = nullptr;
  GOwned<gchar> filename(g_filename_from_uri(text.c_str(), &host, nullptr), g_free);
  // GLib hands over the host string as well; owning it before the returns below frees it on each
  // of them.
  GOwned<gchar> owned_host(host, g_free);
  if (!filename) return std::nullopt;
  if (host != nullptr && std::string_view(host) != "localhost") return std::nullopt;
  return std::filesystem::path(filename.get());
}

}  // namespace shell_core::downloads

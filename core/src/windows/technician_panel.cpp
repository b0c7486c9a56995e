#include "windows/technician_panel.hpp"

#include <string>

#include "windows/parsed_uri.hpp"
#include "windows/window_labels.hpp"

namespace shell_core::menu {
namespace {

constexpr std::string_view kTechnicianFragment = "#technician";

bool same_origin(GUri* one, GUri* other) {
  return g_strcmp0(g_uri_get_scheme(one), g_uri_get_scheme(other)) == 0 &&
         g_strcmp0(g_uri_get_host(one), g_uri_get_host(other)) == 0 &&
         g_uri_get_port(one) == g_uri_get_port(other);
}

// The bootstrap page's address without its fragment when the window shows
// it now, so that the navigation stays in the same document; otherwise its
// start address, the root of the pages' origin, which answers with
// "index.html".
std::string bootstrap_address(shell_platform::Application& app) {
  const std::string start = app.page_url("");
  auto shown = app.current_url(kMainWindow);
  if (!shown) return start;
  const auto shown_uri = parse_uri(shown.value(), G_URI_FLAGS_ENCODED);
  const auto start_uri = parse_uri(start, G_URI_FLAGS_ENCODED);
  if (!shown_uri || !start_uri || !same_origin(shown_uri.get(), start_uri.get())) return start;
  char* without_fragment = g_uri_to_string_partial(shown_uri.get(), G_URI_HIDE_FRAGMENT);
  std::string address = without_fragment;
  g_free(without_fragment);
  return address;
}

}  // namespace

void open_technician_panel(shell_platform::Application& app) {
  if (!app.has_window(kMainWindow)) return;
  (void)app.navigate(kMainWindow, bootstrap_address(app) + std::string(kTechnicianFragment));
}

}  // namespace shell_core::menu

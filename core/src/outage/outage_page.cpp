/*
 * Builds the bootstrap page's address with a query that tells the page why the window came back
 * and where to return. Both public builders put the address through the same origin test before
 * escaping it into "return=", so one outside the server's origin is left out. The result depends
 * on the arguments alone.
 */
#include "outage/outage_page.hpp"

#include <glib.h>

#include "outage/http_origin.hpp"

namespace shell_core::outage {
namespace {

// Everything but the unreserved characters escaped, so the address survives
// as one query value, "+" and "&" included.
std::string query_value(std::string_view text) {
  const std::string raw(text);
  char* escaped = g_uri_escape_string(raw.c_str(), nullptr, FALSE);
  std::string value = escaped;
  g_free(escaped);
  return value;
}

bool on_server(std::string_view address, const std::optional<std::string>& server_base) {
  if (!server_base) return false;
  const auto origin = http_origin(address);
  // The first operand matters: without it, two addresses that have no origin would compare as
  // equal empty values.
  return origin && origin == http_origin(*server_base);
}

}  // namespace

std::string outage_page_address(std::string_view bootstrap_page, const FailedLoad& failed,
                                OutageWindow window) {
  std::string query;
  const auto add = [&query](std::string_view pair) {
    // A reached server, a foreign address and the TV window give "?outage=1&window=tv".
    query += query.empty() ? "?" : "&";
    query += pair;
  };
  if (failed.server_reached) add("outage=1");
  if (on_server(failed.url, failed.server_base)) add("return=" + query_value(failed.url));
  if (window == OutageWindow::admin_tv) add("window=tv");
  return std::string(bootstrap_page) + query;
}

std::string stopped_page_address(std::string_view bootstrap_page, const FailedLoad& stopped,
                                 StopReason reason) {
  std::string address = std::string(bootstrap_page) + "?stopped=";
  switch (reason) {
    case StopReason::crashed:
      address += "crashed";
      break;
    case StopReason::memory:
      address += "memory";
      break;
    case StopReason::ended:
      address += "ended";
      break;
  }
  if (on_server(stopped.url, stopped.server_base)) address += "&return=" + query_value(stopped.url);
  return address;
}

}  // namespace shell_core::outage

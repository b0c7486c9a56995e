// What the bootstrap page is told when a window comes back to it: whether
// the lost server had answered the window, where to return, which window.
#include "outage/outage_page.hpp"

#include <gtest/gtest.h>

#include "outage/http_origin.hpp"

namespace shell_core::outage {
namespace {

TEST(HttpOrigin, IsSchemeHostAndPortOfWebAddressesOnly) {
  struct Case {
    std::string address;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"http://10.0.0.5:4200", "http://10.0.0.5:4200"},
      {"http://10.0.0.5:4200/orders?x=1#top", "http://10.0.0.5:4200"},
      {"HTTP://Shop.Example/", "http://shop.example:80"},
      {"http://shop.example:80/", "http://shop.example:80"},
      {"https://shop.example/", "https://shop.example:443"},
      {"https://shop.example:8443", "https://shop.example:8443"},
      {"http://[::1]:4200/tv", "http://[::1]:4200"},
      {"http://user:secret@10.0.0.5:4200/", "http://10.0.0.5:4200"},
      {"orlo://app/index.html", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"about:blank", std::nullopt},
      {"10.0.0.5:4200", std::nullopt},
      {"http:///no-host", std::nullopt},
      {"not an address", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(http_origin(c.address), c.origin) << c.address;
}

TEST(OutagePage, CarriesTheOutageTheWayBackAndTheWindow) {
  constexpr std::string_view page = "orlo://app/index.html";
  const std::string server = "http://10.0.0.5:4200";
  struct Case {
    std::string failed;
    std::optional<std::string> server_base;
    bool reached;
    OutageWindow window;
    std::string address;
  };
  const Case cases[] = {
      {server + "/orders", server, true, OutageWindow::main,
       "orlo://app/index.html?outage=1&return=http%3A%2F%2F10.0.0.5%3A4200%2Forders"},
      {server + "/orders", server, false, OutageWindow::main,
       "orlo://app/index.html?return=http%3A%2F%2F10.0.0.5%3A4200%2Forders"},
      // Escaped whole, so "&", "+", "#" and spaces stay inside the one value.
      {server + "/find?q=a b&c=1+2#x", server, true, OutageWindow::main,
       "orlo://app/index.html?outage=1&return=http%3A%2F%2F10.0.0.5%3A4200%2Ffind%3Fq%3Da%20b%"
       "26c%3D1%2B2%23x"},
      {"HTTP://10.0.0.5:4200/", server + "/", true, OutageWindow::main,
       "orlo://app/index.html?outage=1&return=HTTP%3A%2F%2F10.0.0.5%3A4200%2F"},
      // Another server's page is not the way back: the entry path is.
      {"http://10.0.0.6:4200/orders", server, true, OutageWindow::main,
       "orlo://app/index.html?outage=1"},
      {"https://10.0.0.5:4200/orders", server, false, OutageWindow::main, "orlo://app/index.html"},
      {server + "/orders", std::nullopt, false, OutageWindow::main, "orlo://app/index.html"},
      {server + "/tv", server, true, OutageWindow::admin_tv,
       "orlo://app/index.html?outage=1&return=http%3A%2F%2F10.0.0.5%3A4200%2Ftv&window=tv"},
      {"http://10.0.0.6/tv", server, false, OutageWindow::admin_tv,
       "orlo://app/index.html?window=tv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outage_page_address(page, {c.failed, c.server_base, c.reached}, c.window), c.address)
        << c.failed;
  }
}

TEST(StoppedPage, NamesWhyAndTheWayBackOnTheWindowsServerOnly) {
  constexpr std::string_view page = "orlo://app/index.html";
  const std::string server = "http://10.0.0.5:4200";
  struct Case {
    std::string url;
    StopReason reason;
    std::string address;
  };
  const Case cases[] = {
      {server + "/orders", StopReason::crashed,
       "orlo://app/index.html?stopped=crashed&return=http%3A%2F%2F10.0.0.5%3A4200%2Forders"},
      {server + "/", StopReason::memory,
       "orlo://app/index.html?stopped=memory&return=http%3A%2F%2F10.0.0.5%3A4200%2F"},
      {"http://10.0.0.6:4200/", StopReason::ended, "orlo://app/index.html?stopped=ended"},
      {"orlo://app/index.html?outage=1", StopReason::crashed,
       "orlo://app/index.html?stopped=crashed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stopped_page_address(page, {c.url, server, true}, c.reason), c.address) << c.url;
  }
}

}  // namespace
}  // namespace shell_core::outage

// A window that heals itself: what it does when the process behind its page
// ends, and when its page stops answering.
//
// A page whose process ended comes back by itself (see page_deaths.hpp for
// how often and how fast). A page that stops answering is waited for a
// while, since a page may be busy for a few seconds: a window with a person
// in front of it then asks, with a native question that closes by itself
// should the page answer meanwhile, whether to wait or to reload; a customer
// display reloads by itself once its page has not answered for 30 s. Each
// of these goes into the diagnostics report's window events.
//
// The handler's calls come on the event loop thread; the question waits for
// its answer on a thread of its own.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "outage/outage_page.hpp"
#include "outage/server_reach.hpp"
#include "recovery/page_deaths.hpp"
#include "shell_platform/platform.hpp"

namespace shell_core::recovery {

struct WindowCare {
  std::string label;
  Attendance attendance = Attendance::attended;
  // The address that brings the window back to the web server's page `url`
  // once its process ended. Other pages (the shell's own) load again.
  std::function<std::string(const std::string& url)> way_back;
  // The shell's page that says the window's page at `url` keeps stopping,
  // for a window with someone in front of it.
  std::function<std::string(const std::string& url, outage::StopReason reason)> stopped_page;
  // What the window loads when its process ended before it showed a page.
  std::string first_page;
};

// How long a page may not answer before the window acts.
inline constexpr std::chrono::seconds kAskAfter{10};
inline constexpr std::chrono::seconds kReloadAfter{30};

// The question and its two buttons.
inline constexpr std::string_view kNotAnswering =
    "This page is not responding. You can wait for it, or reload it.";
inline constexpr std::string_view kWait = "Wait";
inline constexpr std::string_view kReload = "Reload";

shell_platform::PageProcessHandler page_care_handler(shell_platform::Application& app,
                                                     WindowCare care);

// Everything that brings back a window showing a Shop server's pages, into
// `options` (whose label and first address are set): the way back when its
// server cannot be reached or stays silent, and the care of its page.
void care_for_server_window(shell_platform::Application& app,
                            shell_platform::WindowOptions& options, outage::ServerBase server,
                            outage::OutageWindow window, Attendance attendance);

// The care of a window that shows only the shell's own page: loaded again
// when its process ends, reloaded when it stops answering. Nobody is asked.
void care_for_own_page_window(shell_platform::Application& app,
                              shell_platform::WindowOptions& options);

}  // namespace shell_core::recovery

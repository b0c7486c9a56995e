// Finds out, before the first page process starts, whether WebKit's sandbox
// can be made on this machine.
//
// With the sandbox on, WebKitGTK starts every web process, and the filtered
// session bus it gives them, under bubblewrap in namespaces of their own.
// Where bubblewrap cannot make those namespaces (a kernel or a security
// module that forbids them to this user, no bubblewrap at all), WebKit ends
// the whole program at the first page. So the probe runs bubblewrap once
// itself, asking for the same namespaces, and the sandbox goes on only when
// that worked. The trial runs beside the rest of start-up; the verdict waits
// for it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "shell_platform/platform.hpp"

namespace shell_platform::gtk {

class SandboxProbe {
 public:
  // Decides at once where no trial is needed (the sandbox turned off, a
  // program it needs missing); otherwise keeps the media registry apart for
  // the application `identifier` (below) and starts the trial without
  // waiting for it. Call before any other thread of the process exists.
  explicit SandboxProbe(const std::string& identifier);
  // Ends and reaps a trial nobody waited for.
  ~SandboxProbe();
  SandboxProbe(const SandboxProbe&) = delete;
  SandboxProbe& operator=(const SandboxProbe&) = delete;

  // The first call waits for the trial (a few seconds at most); later calls
  // answer the same at once. The thread that made the probe only.
  const PageSandbox& verdict();

 private:
  void start_trial();
  void finish_trial();

  std::optional<PageSandbox> verdict_;
  pid_t trial_ = -1;
  int trial_errors_ = -1;  // read end of bubblewrap's standard error
};

// How the page processes reach the display from inside the sandbox. WebKit
// opens to them the Wayland socket named relative to the runtime folder and
// the socket file of a local X display. A Wayland socket named by its full
// path it leaves out: that one must be added (`path_to_add`). An X display
// with no socket file here (one over the network) cannot be reached from
// inside at all (`unreachable` says why), and a page process that cannot
// reach its display ends the whole program.
struct DisplayReach {
  std::optional<std::string> path_to_add;
  std::optional<std::string> unreachable;
};

// For the display the toolkit opened; the loop thread, once GTK is set up.
DisplayReach display_reach();

// WebKit lets the page processes write to the folder that holds GStreamer's
// plugin registry, which by default is the user's whole cache folder (the
// engine's own HTTP cache among the rest). Unless the environment names a
// registry already, this names one in a folder of the application's own
// under the cache, so that only that folder is opened to them. Call before
// any other thread of the process exists; the processes the shell starts
// inherit the setting.
void keep_media_registry_apart(const std::string& identifier);

}  // namespace shell_platform::gtk

// How the process ends when a session, a service manager or a terminal asks
// it to: the first SIGTERM, SIGINT or SIGHUP ends the event loop as closing
// the last window does, so the exit event runs and the process exits with 0.
// A second one during that exit ends the process at once: the exit event
// blocks the loop thread, so it is left to the signal's default action.
#pragma once

typedef struct _GApplication GApplication;

namespace shell_platform::gtk {

// Installs the handling for `application`'s loop (on the loop thread,
// before it runs).
void end_loop_on_exit_signals(GApplication* application);

}  // namespace shell_platform::gtk

#include "exit_signals.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>

#include <array>

namespace shell_platform::gtk {
namespace {

constexpr std::array kExitSignals = {SIGTERM, SIGINT, SIGHUP};

struct ExitSignals {
  GApplication* application = nullptr;
  std::array<guint, kExitSignals.size()> sources{};
};

gboolean on_exit_signal(gpointer data) {
  auto* handling = static_cast<ExitSignals*>(data);
  // Once: from here on each of the signals has its default action again.
  for (guint& source : handling->sources) {
    if (source != 0) g_source_remove(source);
    source = 0;
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal_number : kExitSignals) sigaction(signal_number, &default_action, nullptr);
  g_application_quit(handling->application);
  return G_SOURCE_REMOVE;
}

}  // namespace

void end_loop_on_exit_signals(GApplication* application) {
  // Lives as long as the process; the loop may still dispatch it at the end.
  auto* handling = new ExitSignals{application, {}};
  for (std::size_t i = 0; i < kExitSignals.size(); ++i) {
    handling->sources[i] = g_unix_signal_add(kExitSignals[i], &on_exit_signal, handling);
  }
}

}  // namespace shell_platform::gtk

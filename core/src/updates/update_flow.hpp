// "Check for Updates...": ask the update server, tell the user, and on consent
// download and install with a progress window.
#pragma once

#include <functional>
#include <memory>

#include "shell_platform/platform.hpp"
#include "state/role.hpp"
#include "updates/updater.hpp"

namespace shell_core::updates {

using UpdaterFactory = std::function<shell_platform::Result<std::unique_ptr<Updater>>(
    shell_platform::Application&, state::Role)>;

// Runs the update flow for `role` on a thread of its own and returns at once.
// At most one flow runs in the process: a request while one runs is dropped,
// not queued. The first form makes the release updater.
void start_update_check(shell_platform::Application& app, state::Role role);
void start_update_check(shell_platform::Application& app, state::Role role,
                        UpdaterFactory make_updater);

// True from a started check until its flow has ended.
bool update_check_running();

// The flow itself, on the calling thread, which waits for the server and for
// every dialog: never the event loop thread.
void run_update_flow(shell_platform::Application& app, state::Role role,
                     const UpdaterFactory& make_updater);

}  // namespace shell_core::updates

// The updater of a released program: the endpoint and key of the build
// settings, installing into the running executable's folder.
#pragma once

#include <memory>

#include "shell_platform/platform.hpp"
#include "state/role.hpp"
#include "updates/https_updater.hpp"

namespace shell_core::updates {

// The settings for `role`'s program. The admin's before-exit hook stops the
// Shop server through the supervisor in managed state; when the swap then
// fails, the server starts again.
shell_platform::Result<UpdaterSettings> release_updater_settings(shell_platform::Application& app,
                                                                 state::Role role);

shell_platform::Result<std::unique_ptr<Updater>> make_release_updater(
    shell_platform::Application& app, state::Role role);

}  // namespace shell_core::updates

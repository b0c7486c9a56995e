// The commands about the admin's Shop server: `connect`, `server_status`,
// `save_diagnostics`, `server_output_tail` and `boot_milestones`.
#pragma once

#include "lib/command.hpp"

namespace shell_core::lib {

CommandTable server_commands();

}  // namespace shell_core::lib

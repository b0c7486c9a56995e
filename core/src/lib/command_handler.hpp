// The one handler the bridge calls for every command the pages invoke.
#pragma once

#include <string_view>

#include "lib/command.hpp"
#include "shell_platform/platform.hpp"

namespace shell_core::lib {

// Finds `name` in `table` (exact match) and runs it with the arguments in
// `args_json`. An unknown name gets the bridge's "command <name> not found";
// a success answers its JSON text, a failure its text unchanged.
shell_platform::CommandReply handle_command(const CommandTable& table,
                                            shell_platform::Application& app, std::string_view name,
                                            std::string_view args_json);

// The handler `run` installs: every command of the shell.
shell_platform::CommandHandler command_handler();

}  // namespace shell_core::lib

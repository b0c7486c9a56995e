// `get_config` and `save_config`: the configuration file as the pages see it.
#pragma once

#include "lib/command.hpp"

namespace shell_core::lib {

CommandTable config_commands();

}  // namespace shell_core::lib

// Every command the bootstrap pages may call.
#pragma once

#include "lib/command.hpp"

namespace shell_core::lib {

CommandTable all_commands();

}  // namespace shell_core::lib

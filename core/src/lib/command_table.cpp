#include "lib/command_table.hpp"

#include "lib/config_commands.hpp"
#include "lib/server_commands.hpp"

namespace shell_core::lib {

// One line per area of the shell; each area keeps its commands in its own file.
CommandTable all_commands() {
  CommandTable table;
  for (auto area : {config_commands(), server_commands()}) {
    table.insert(table.end(), area.begin(), area.end());
  }
  return table;
}

}  // namespace shell_core::lib

// One command of the bridge: a name and the work behind it. Each area of the
// shell lists its commands as a CommandTable (command_table.cpp joins them).
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell_platform/platform.hpp"
#include "state/app_state.hpp"

namespace shell_core::lib {

// Results keep their keys in the order they were added.
using CommandResult = shell_platform::Result<nlohmann::ordered_json>;

// What a command's work receives. Runs on the event loop thread.
struct CommandContext {
  std::string_view command;  // the name the page called
  shell_platform::Application& app;
  const state::AppState& state;
  // The page's arguments object; empty when it passed none or no object.
  const nlohmann::json& args;
};

struct Command {
  std::string_view name;
  std::function<CommandResult(const CommandContext&)> run;
};

using CommandTable = std::vector<Command>;

// The bridge's rejection of an argument the page left out or gave the wrong
// shape: "invalid args `config` for command `save_config`: <reason>".
shell_platform::Error argument_error(const CommandContext& context, std::string_view argument,
                                     std::string_view reason);

}  // namespace shell_core::lib

#include "lib/command_handler.hpp"

#include <memory>
#include <string>

#include "lib/command_table.hpp"

namespace shell_core::lib {

using shell_platform::CommandReply;

shell_platform::Error argument_error(const CommandContext& context, std::string_view argument,
                                     std::string_view reason) {
  return {"invalid args `" + std::string(argument) + "` for command `" +
          std::string(context.command) + "`: " + std::string(reason)};
}

CommandReply handle_command(const CommandTable& table, shell_platform::Application& app,
                            std::string_view name, std::string_view args_json) {
  const Command* command = nullptr;
  for (const auto& candidate : table) {
    if (candidate.name == name) {
      command = &candidate;
      break;
    }
  }
  if (command == nullptr) return {false, "command " + std::string(name) + " not found"};

  // `run` places the state before the application is built, so it is there
  // whenever a page can call.
  const auto state = app.state().get<state::AppState>();
  if (!state) return {false, "the application state is missing"};

  auto args = nlohmann::json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  if (!args.is_object()) args = nlohmann::json::object();

  const auto result = command->run(CommandContext{name, app, *state, args});
  if (!result) return {false, result.error().message};
  // Replacing broken UTF-8 keeps the reply a valid JSON text whatever a
  // command read from disk.
  return {true, result.value().dump(-1, ' ', /*ensure_ascii=*/false,
                                    nlohmann::ordered_json::error_handler_t::replace)};
}

shell_platform::CommandHandler command_handler() {
  auto table = std::make_shared<const CommandTable>(all_commands());
  return
      [table](shell_platform::Application& app, std::string_view name, std::string_view args_json) {
        return handle_command(*table, app, name, args_json);
      };
}

}  // namespace shell_core::lib

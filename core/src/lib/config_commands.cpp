#include "lib/config_commands.hpp"

#include "config/config_file.hpp"
#include "config/config_text.hpp"

namespace shell_core::lib {
namespace {

using nlohmann::ordered_json;

ordered_json json_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// Never rejects: a file that cannot be read answers null for both settings.
CommandResult get_config(const CommandContext& context) {
  const auto config = config::read_config(context.app);
  std::optional<std::string> launch;
  if (config.serverLaunch) launch = std::string(config::name(*config.serverLaunch));
  ordered_json result = ordered_json::object();
  result["role"] = state::name(context.state.role);
  result["serverUrl"] = json_or_null(config.serverUrl);
  result["serverLaunch"] = json_or_null(launch);
  return result;
}

// `config` follows the file's own rules, so a key the page leaves out is
// saved as null. The address is not checked here: the page reduces it to an
// origin before saving.
CommandResult save_config(const CommandContext& context) {
  const auto argument = context.args.find("config");
  if (argument == context.args.end()) {
    return argument_error(context, "config", "missing required key `config`");
  }
  const auto config = config::parse_config_text(argument->dump());
  if (!config) {
    return argument_error(context, "config",
                          "expected an object with `serverUrl` (a string or null) and "
                          "`serverLaunch` (\"dev\", \"bundled\" or null)");
  }
  const auto written = config::write_config(context.app, *config);
  if (!written) return written.error();
  return ordered_json(nullptr);
}

}  // namespace

CommandTable config_commands() {
  return {
      {"get_config", get_config},
      {"save_config", save_config},
  };
}

}  // namespace shell_core::lib

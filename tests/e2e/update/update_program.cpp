// The update flow on the real GTK runtime, with the updater pointed at a test
// update server and key instead of the build settings.
//
//   orlo-update-e2e ['<config json>']
//
// Without an argument the config is read from update-e2e.json beside the
// executable, so a copy of this program in an app folder starts the way an
// updated shell does: without arguments. Config members: role, identifier,
// version, endpoint, public_key, certificate_authority, started_marker.
//
// Each line "check" on standard input chooses "Check for Updates..."; a line
// "open <address>" shows that address in the main window, which handles
// downloads as the admin's main window does. Standard output carries
// {"event": ...} lines: "ready" once the main window is up, "before_exit" when
// the updater's hook runs and "exit" when the program's exit hook runs.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "downloads/admin_download_handler.hpp"
#include "manifest/builtin_pages.hpp"
#include "manifest/identity.hpp"
#include "shell_platform/gtk_runtime.hpp"
#include "updates/https_updater.hpp"
#include "updates/release_updater.hpp"
#include "updates/update_flow.hpp"

namespace {

using nlohmann::json;
using shell_core::state::Role;

void observe(const std::string& event) {
  std::cout << json{{"event", event}}.dump() << std::endl;
}

std::filesystem::path executable_dir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

json read_config(int argc, char** argv) {
  if (argc > 1) return json::parse(argv[1]);
  std::ifstream file(executable_dir() / "update-e2e.json");
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(text.str());
}

Role role_named(const std::string& name) {
  if (name == "admin") return Role::admin;
  if (name == "tv") return Role::tv;
  return Role::client;
}

}  // namespace

int main(int argc, char** argv) {
  const json config = read_config(argc, argv);
  const Role role = role_named(config.value("role", "client"));

  // The release updater's settings, with the test's server, authority and key.
  const shell_core::updates::UpdaterFactory factory = [config](shell_platform::Application& app,
                                                               Role chosen_role) {
    auto settings = shell_core::updates::release_updater_settings(app, chosen_role);
    if (!settings)
      return shell_platform::Result<std::unique_ptr<shell_core::updates::Updater>>(
          settings.error());
    settings.value().endpoint_template = config.at("endpoint");
    settings.value().public_key = config.at("public_key");
    settings.value().certificate_authority =
        std::filesystem::path(config.at("certificate_authority").get<std::string>());
    settings.value().before_exit = [] { observe("before_exit"); };
    return shell_core::updates::make_https_updater(std::move(settings.value()));
  };

  shell_platform::AppHooks hooks;
  hooks.identity = shell_core::manifest::identity(role);
  hooks.identity.identifier = config.value("identifier", hooks.identity.identifier);
  hooks.identity.version = config.value("version", hooks.identity.version);
  hooks.pages = shell_core::manifest::page_source();
  hooks.commands = [](shell_platform::Application&, std::string_view, std::string_view) {
    return shell_platform::CommandReply{false, "no commands here"};
  };
  hooks.setup = [config,
                 factory](shell_platform::Application& app) -> shell_platform::Result<void> {
    shell_platform::WindowOptions main;
    main.label = "main";
    main.url = "about:blank";
    main.title = app.identity().product_name;
    main.width = 640;
    main.height = 400;
    main.position = shell_platform::Point{20, 20};
    main.on_download = shell_core::downloads::admin_download_handler(app);
    if (auto created = app.create_window(main); !created) return created;
    if (config.contains("started_marker")) {
      std::ofstream(config.at("started_marker").get<std::string>())
          << app.identity().version << ' ' << getpid() << '\n';
    }
    observe("ready");
    std::thread([&app, factory, role = role_named(config.value("role", "client"))] {
      for (std::string line; std::getline(std::cin, line);) {
        if (line == "check") shell_core::updates::start_update_check(app, role, factory);
        if (line.starts_with("open ")) (void)app.navigate("main", line.substr(5));
      }
    }).detach();
    return shell_platform::success();
  };
  hooks.exit = [](shell_platform::Application&) { observe("exit"); };
  shell_platform::GtkRuntime runtime;
  return runtime.run(std::move(hooks));
}

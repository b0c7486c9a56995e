// config_save_loop <root>: saves the configuration through the shell's own
// writer, over and over, until it is killed; each save's number is written
// to standard output once the save has returned.
// config_save_loop --check <root>: reads the file back through the shell's
// own parser and prints "<number> complete", "<number> altered" or
// "unparseable" (a missing file is "missing").
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "config/config_file.hpp"
#include "config/config_text.hpp"
#include "fake_application.hpp"
#include "util/read_file.hpp"

namespace {

using shell_core::config::LaunchMode;
using shell_core::config::ShellConfig;

constexpr std::string_view kUrlPrefix = "http://stress.invalid/";

// Save number n, with a launch mode that changes too, so that two saves in
// a row never write the same text.
ShellConfig numbered_config(unsigned long n) {
  ShellConfig config;
  config.serverUrl = std::string(kUrlPrefix) + std::to_string(n);
  if (n % 3 == 1) config.serverLaunch = LaunchMode::dev;
  if (n % 3 == 2) config.serverLaunch = LaunchMode::bundled;
  return config;
}

std::optional<unsigned long> number_of(const ShellConfig& config) {
  if (!config.serverUrl || !config.serverUrl->starts_with(kUrlPrefix)) return std::nullopt;
  return std::stoul(config.serverUrl->substr(kUrlPrefix.size()));
}

int check(orlo_test::FakeApplication& app) {
  const auto path = shell_core::config::config_path(app);
  if (!path) return 2;
  const auto text = shell_core::util::read_whole_file(path.value());
  if (!text) {
    std::puts("missing");
    return 0;
  }
  const auto config = shell_core::config::parse_config_text(*text);
  const auto number = config ? number_of(*config) : std::nullopt;
  if (!number) {
    std::puts("unparseable");
    return 0;
  }
  const bool complete = *text == shell_core::config::format_config_text(numbered_config(*number));
  std::printf("%lu %s\n", *number, complete ? "complete" : "altered");
  return 0;
}

int save_forever(orlo_test::FakeApplication& app) {
  unsigned long n = number_of(shell_core::config::read_config(app)).value_or(0);
  for (;;) {
    n += 1;
    if (auto saved = shell_core::config::write_config(app, numbered_config(n)); !saved) {
      std::fprintf(stderr, "save %lu failed: %s\n", n, saved.error().message.c_str());
      return 1;
    }
    // Unbuffered, so a kill right after it loses nothing that was reported.
    const std::string line = std::to_string(n) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool checking = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !checking) {
    std::fputs("usage: config_save_loop [--check] <root>\n", stderr);
    return 2;
  }
  orlo_test::FakeApplication app(argv[argc - 1]);
  return checking ? check(app) : save_forever(app);
}

#include "updates/update_flow.hpp"

#include <atomic>
#include <iostream>
#include <system_error>
#include <thread>

#include "recovery/page_care.hpp"
#include "updates/download_progress.hpp"
#include "updates/release_updater.hpp"
#include "updates/update_messages.hpp"

namespace shell_core::updates {
namespace {

using shell_platform::DialogKind;

constexpr std::string_view kProgressLabel = "update-progress";

// Set while a flow runs, whatever window its menu item was chosen in.
std::atomic<bool> update_check_flag{false};

void report(std::string_view what, const shell_platform::Error& error) {
  std::cerr << "orlo: " << what << ": " << error.message << '\n';
}

shell_platform::WindowOptions progress_window(shell_platform::Application& app) {
  shell_platform::WindowOptions options;
  options.label = std::string(kProgressLabel);
  options.url = app.page_url("update-progress.html");
  options.title = "Downloading update\u2026";
  options.width = 360;
  options.height = 150;
  options.resizable = false;
  options.minimizable = false;
  options.maximizable = false;
  options.always_on_top = true;
  options.centered = true;
  recovery::care_for_own_page_window(app, options);
  return options;
}

}  // namespace

void start_update_check(shell_platform::Application& app, state::Role role) {
  start_update_check(app, role, make_release_updater);
}

void start_update_check(shell_platform::Application& app, state::Role role,
                        UpdaterFactory make_updater) {
  bool idle = false;
  if (!update_check_flag.compare_exchange_strong(idle, true)) return;
  try {
    std::thread([&app, role, make_updater = std::move(make_updater)] {
      run_update_flow(app, role, make_updater);
      update_check_flag.store(false, std::memory_order_release);
    }).detach();
  } catch (const std::system_error& error) {
    std::cerr << "orlo: cannot start the update check: " << error.what() << '\n';
    update_check_flag.store(false, std::memory_order_release);
  }
}

bool update_check_running() {
  return update_check_flag.load(std::memory_order_acquire);
}

void run_update_flow(shell_platform::Application& app, state::Role role,
                     const UpdaterFactory& make_updater) {
  const std::string installed_version = app.identity().version;

  auto updater = make_updater(app, role);
  if (!updater) {
    report("the updater cannot be made", updater.error());
    app.show_message(kUpdateServerUnreachable, DialogKind::warning);
    return;
  }

  const auto answer = updater.value()->check();
  if (!answer) {
    report("the update check failed", answer.error());
    app.show_message(kUpdateServerUnreachable, DialogKind::warning);
    return;
  }
  const auto* update = std::get_if<OfferedUpdate>(&answer.value());
  if (update == nullptr) {
    app.show_message(up_to_date_message(installed_version), DialogKind::info);
    return;
  }

  // The package manager owns a packaged copy's files: the user only learns
  // of the new version, and nothing is downloaded.
  if (updater.value()->installation() == Installation::package) {
    app.show_message(package_update_message(update->version, installed_version), DialogKind::info);
    return;
  }

  // Once the person has accepted, the process lives until the install has
  // finished or its failure has been shown, whatever windows close meanwhile.
  // Held from before the question, so that no window closing between the
  // answer and the hold can end the loop.
  const auto keep_running = app.keep_running();
  if (!app.ask(update_available_message(update->version, installed_version), DialogKind::info,
               kInstallNow, kLater)) {
    return;
  }

  const bool has_window = app.create_window(progress_window(app)).ok();
  if (has_window) (void)app.remove_menu(kProgressLabel);

  DownloadProgress progress;
  const auto on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
    progress.add(length);
    if (!has_window) return;
    if (const auto text = progress.repaint(total, DownloadProgress::Clock::now())) {
      // The user may have closed the window; the download goes on regardless.
      (void)app.evaluate_script(kProgressLabel, progress_script(*text));
    }
  };
  const auto on_download_finished = [&] {
    if (has_window) (void)app.close_window(kProgressLabel);
  };

  const auto installed =
      updater.value()->download_and_install(*update, on_chunk, on_download_finished);
  if (!installed) {
    report("the update was not installed", installed.error());
    if (has_window) (void)app.close_window(kProgressLabel);
    app.show_message(kUpdateFailed, DialogKind::error);
  }
}

}  // namespace shell_core::updates

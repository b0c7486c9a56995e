// A test double of the platform's Application: windows, menus, dialogs and
// events held in memory, so that core logic runs without a display.
//
// Thread-safe like the real one. Dialog answers are scripted by the test;
// every observable action is recorded in order in `log()`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell_platform/platform.hpp"

namespace orlo_test {

class FakeMenu;

class FakeMenuItem final : public shell_platform::MenuItem {
 public:
  explicit FakeMenuItem(shell_platform::MenuItemSpec spec) : spec_(std::move(spec)) {}
  const std::string& id() const override { return spec_.id; }
  void set_enabled(bool enabled) override;
  void set_checked(bool checked) override;

  shell_platform::MenuItemSpec spec() const;
  int changes() const;  // how many set_* calls arrived

 private:
  mutable std::mutex mutex_;
  shell_platform::MenuItemSpec spec_;
  int changes_ = 0;
};

class FakeMenu final : public shell_platform::Menu {
 public:
  explicit FakeMenu(const std::vector<shell_platform::MenuItemSpec>& specs);
  std::shared_ptr<shell_platform::MenuItem> item(std::string_view id) const override;
  std::vector<std::shared_ptr<FakeMenuItem>> items() const { return items_; }

 private:
  std::vector<std::shared_ptr<FakeMenuItem>> items_;
};

struct FakeWindow {
  shell_platform::WindowOptions options;
  std::string url;
  bool focused = false;
  bool fullscreen = false;
  bool menu_visible = true;
  bool menu_removed = false;
  std::vector<std::string> scripts;  // evaluated scripts, in order
};

struct FakeDialog {
  std::string text;
  shell_platform::DialogKind kind;
  std::string first_button;   // empty for a message
  std::string second_button;  // empty for a message
  int loop_holds = 0;         // keep_running() holds alive while it was shown
};

class FakeApplication final : public shell_platform::Application {
 public:
  // Folders are created below `root` (config/, data/, desktop/, exe/, resources/).
  explicit FakeApplication(std::filesystem::path root,
                           shell_platform::AppIdentity identity = {"Orlo Client", "app.orlo.client",
                                                                   "2.0.0", "orlo-client"});

  // --- shell_platform::Application
  const shell_platform::AppIdentity& identity() const override { return identity_; }
  shell_platform::ManagedState& state() override { return state_; }
  shell_platform::PageSandbox page_sandbox() const override;  // on, unless set
  shell_platform::Result<std::filesystem::path> config_dir() override;
  shell_platform::Result<std::filesystem::path> local_data_dir() override;
  shell_platform::Result<std::filesystem::path> log_dir() override;
  shell_platform::Result<std::filesystem::path> data_home() override;
  shell_platform::Result<std::filesystem::path> desktop_dir() override;
  shell_platform::Result<std::filesystem::path> executable_dir() override;
  shell_platform::Result<std::filesystem::path> resource_dir() override;
  std::string page_url(std::string_view path) const override;
  shell_platform::Result<void> create_window(const shell_platform::WindowOptions& options) override;
  bool has_window(std::string_view label) override;
  shell_platform::Result<void> close_window(std::string_view label) override;
  shell_platform::Result<void> focus(std::string_view label) override;
  shell_platform::Result<bool> is_focused(std::string_view label) override;
  shell_platform::Result<void> set_fullscreen(std::string_view label, bool fullscreen) override;
  shell_platform::Result<bool> is_fullscreen(std::string_view label) override;
  shell_platform::Result<void> set_menu_visible(std::string_view label, bool visible) override;
  shell_platform::Result<void> remove_menu(std::string_view label) override;
  shell_platform::Result<void> navigate(std::string_view label, std::string_view url) override;
  shell_platform::Result<void> evaluate_script(std::string_view label,
                                               std::string_view script) override;
  shell_platform::Result<std::string> current_url(std::string_view label) override;
  shell_platform::Result<void> restart_page(std::string_view label) override;  // "restart <label>"
  shell_platform::Result<std::vector<shell_platform::Monitor>> monitors(
      std::string_view label) override;
  shell_platform::Result<std::shared_ptr<shell_platform::Menu>> create_menu(
      const std::vector<shell_platform::MenuItemSpec>& items) override;
  shell_platform::Result<void> set_application_menu(
      std::shared_ptr<shell_platform::Menu> menu) override;
  void show_message(std::string_view text, shell_platform::DialogKind kind) override;
  bool ask(std::string_view text, shell_platform::DialogKind kind, std::string_view first_button,
           std::string_view second_button) override;
  // Answers with the next queued reply; with none queued, waits until the
  // question is withdrawn. Logs "ask <label>: <text>" and, once withdrawn,
  // "withdrawn <label>".
  shell_platform::Reply ask_about(std::string_view label, std::string_view text,
                                  shell_platform::DialogKind kind, std::string_view first_button,
                                  std::string_view second_button,
                                  std::stop_token withdraw) override;
  std::optional<std::string> choose_save_path(std::string_view suggested_name) override;
  shell_platform::Result<void> register_shortcut(const shell_platform::Shortcut& shortcut) override;
  shell_platform::Result<void> unregister_shortcut(
      const shell_platform::Shortcut& shortcut) override;
  void emit(std::string_view event, std::string_view json_payload) override;
  void dispatch(std::function<void()> task) override;
  // Held until the test's clock (advance) reaches it.
  void dispatch_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  // Held until the test finishes it (finish_fetch); logs "fetch <url>".
  void fetch(std::string_view url, std::chrono::milliseconds limit,
             std::function<void(std::optional<shell_platform::HttpAnswer>)> done) override;
  std::unique_ptr<shell_platform::LoopHold> keep_running() override;
  void close_all_windows() override;  // logs "close all windows"
  bool on_loop_thread() const override;
  void release_single_instance() override;  // logs "release instance"

  // --- what the test controls
  std::filesystem::path root() const { return root_; }
  void set_monitors(std::vector<shell_platform::Monitor> monitors);
  void fail_path(std::string_view which);   // "config", "data", "log", "desktop", ...
  void fail_window_queries(bool fail);      // every window query answers an error
  void fail_fullscreen_queries(bool fail);  // is_fullscreen answers an error
  void fail_window_creation(bool fail);
  void fail_menu_creation(bool fail);
  void fail_shortcut_registration(bool fail);
  void set_page_sandbox(shell_platform::PageSandbox sandbox);
  void queue_answer(bool first_button);                     // next ask()
  void queue_reply(shell_platform::Reply reply);            // next ask_about()
  void queue_save_path(std::optional<std::string> answer);  // next choose_save_path()
  void set_loop_thread_is_current(bool current);
  // Holds every window call (has_window, create_window, close_window and the
  // calls by label) until release_window_calls(), so that a test can see
  // what another thread does while one call is stuck.
  void hold_window_calls();
  void release_window_calls();
  std::size_t held_calls() const;
  bool wait_for_held_calls(std::size_t count, std::chrono::milliseconds timeout);

  // --- what the test observes
  std::vector<std::string> log() const;  // "create main", "fullscreen tv 1", "emit e p", ...
  int loop_holds() const;                // keep_running() holds alive now
  std::optional<FakeWindow> window(std::string_view label) const;
  std::shared_ptr<FakeMenu> application_menu() const;
  std::vector<FakeDialog> dialogs() const;
  std::vector<shell_platform::Shortcut> registered_shortcuts() const;
  std::vector<std::pair<std::string, std::string>> events() const;
  // Waits until `count` dialogs have been shown (for flows on worker threads).
  bool wait_for_dialogs(std::size_t count, std::chrono::milliseconds timeout);
  // Waits until `entry` is in the log (for actions on worker threads).
  bool wait_for_log(std::string_view entry, std::chrono::milliseconds timeout);
  // Runs the dispatched tasks queued so far, as the event loop would.
  void run_dispatched();
  // Waits until a task has been dispatched (from a worker thread), then
  // runs the queued ones; false when none came in time.
  bool run_next_dispatched(std::chrono::milliseconds timeout);
  // Moves the test's clock on by `by`, running each delayed task whose time
  // has come, in the order of their times (tasks they add included), with
  // the dispatched tasks after each.
  void advance(std::chrono::milliseconds by);
  std::chrono::milliseconds clock() const;
  // Fetches asked for and not finished yet, oldest first.
  std::vector<std::string> pending_fetches() const;
  // Finishes the oldest pending fetch with `answer`, on the calling thread.
  void finish_fetch(std::optional<shell_platform::HttpAnswer> answer);

 private:
  shell_platform::Result<std::filesystem::path> folder(std::string_view which,
                                                       const std::filesystem::path& path) const;
  void record(std::string entry);
  void pass_gate(std::unique_lock<std::mutex>& lock);

  std::filesystem::path root_;
  shell_platform::AppIdentity identity_;

  mutable std::mutex mutex_;
  std::condition_variable dialog_shown_;
  std::condition_variable changed_;  // the log or the gate
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::vector<shell_platform::Monitor> monitors_;
  std::vector<std::string> failing_paths_;
  bool fail_queries_ = false;
  bool fail_fullscreen_ = false;
  bool holding_ = false;
  std::size_t held_ = 0;
  bool fail_creation_ = false;
  bool fail_menus_ = false;
  bool fail_shortcuts_ = false;
  bool loop_thread_current_ = true;
  shell_platform::PageSandbox page_sandbox_{true, {}};
  std::deque<bool> answers_;
  std::deque<shell_platform::Reply> replies_;
  struct Delayed {
    std::chrono::milliseconds due;
    std::uint64_t order;
    std::function<void()> task;
  };
  std::vector<Delayed> delayed_;
  std::chrono::milliseconds clock_{0};
  std::uint64_t delayed_order_ = 0;
  struct Fetch {
    std::string url;
    std::function<void(std::optional<shell_platform::HttpAnswer>)> done;
  };
  std::deque<Fetch> fetches_;
  std::deque<std::optional<std::string>> save_paths_;
  std::vector<std::string> log_;
  std::vector<FakeDialog> dialogs_;
  std::vector<shell_platform::Shortcut> shortcuts_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::function<void()>> dispatched_;
  std::shared_ptr<FakeMenu> app_menu_;
  std::shared_ptr<std::atomic<int>> holds_ = std::make_shared<std::atomic<int>>(0);

  // Last, so it goes first: a value placed in it may run a thread that uses
  // this application until the value is gone.
  shell_platform::ManagedState state_;
};

}  // namespace orlo_test

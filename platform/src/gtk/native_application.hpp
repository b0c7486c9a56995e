// The running application on GTK and WebKit: every operation of
// `Application`, carried to the loop thread when called from another one.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser_window.hpp"
#include "loop_dispatcher.hpp"
#include "shell_platform/platform.hpp"
#include "web_engine.hpp"
#include "web_fetch.hpp"
#include "window_facts.hpp"
#include "window_shortcuts.hpp"

typedef struct _GtkApplication GtkApplication;

namespace shell_platform::gtk {

class NativeApplication final : public Application {
 public:
  // Made on the loop thread, once the loop is ready.
  NativeApplication(GtkApplication* application, const AppHooks& hooks, PageSandbox sandbox);

  // The loop has ended: later calls fail instead of waiting.
  void end_loop();

  const AppIdentity& identity() const override { return hooks_.identity; }
  ManagedState& state() override { return state_; }
  PageSandbox page_sandbox() const override { return engine_.sandbox(); }

  Result<std::filesystem::path> config_dir() override;
  Result<std::filesystem::path> local_data_dir() override;
  Result<std::filesystem::path> log_dir() override;
  Result<std::filesystem::path> data_home() override;
  Result<std::filesystem::path> desktop_dir() override;
  Result<std::filesystem::path> executable_dir() override;
  Result<std::filesystem::path> resource_dir() override;
  std::string page_url(std::string_view path) const override;

  Result<void> create_window(const WindowOptions& options) override;
  bool has_window(std::string_view label) override;
  Result<void> close_window(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<bool> is_focused(std::string_view label) override;
  Result<void> set_fullscreen(std::string_view label, bool fullscreen) override;
  Result<bool> is_fullscreen(std::string_view label) override;
  Result<void> set_menu_visible(std::string_view label, bool visible) override;
  Result<void> remove_menu(std::string_view label) override;
  Result<void> navigate(std::string_view label, std::string_view url) override;
  Result<void> evaluate_script(std::string_view label, std::string_view script) override;
  Result<std::string> current_url(std::string_view label) override;
  Result<void> restart_page(std::string_view label) override;
  Result<std::vector<Monitor>> monitors(std::string_view label) override;

  Result<std::shared_ptr<Menu>> create_menu(const std::vector<MenuItemSpec>& items) override;
  Result<void> set_application_menu(std::shared_ptr<Menu> menu) override;

  void show_message(std::string_view text, DialogKind kind) override;
  bool ask(std::string_view text, DialogKind kind, std::string_view first_button,
           std::string_view second_button) override;
  Reply ask_about(std::string_view label, std::string_view text, DialogKind kind,
                  std::string_view first_button, std::string_view second_button,
                  std::stop_token withdraw) override;
  std::optional<std::string> choose_save_path(std::string_view suggested_name) override;

  Result<void> register_shortcut(const Shortcut& shortcut) override;
  Result<void> unregister_shortcut(const Shortcut& shortcut) override;

  void emit(std::string_view event, std::string_view json_payload) override;
  void dispatch(std::function<void()> task) override;
  void dispatch_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  void fetch(std::string_view url, std::chrono::milliseconds limit,
             std::function<void(std::optional<HttpAnswer>)> done) override;
  std::unique_ptr<LoopHold> keep_running() override;
  void close_all_windows() override;
  bool on_loop_thread() const override { return loop_->on_loop_thread(); }
  void release_single_instance() override;

  // How this process gives up its single-instance claim. Set by the runtime
  // before any other thread can call release_single_instance().
  void set_instance_release(std::function<void()> release) {
    release_instance_ = std::move(release);
  }

 private:
  // Runs `operation` on the window labelled `label`, on the loop thread.
  template <class T>
  Result<T> with_window(std::string_view label,
                        const std::function<Result<T>(BrowserWindow&)>& operation);
  BrowserWindow* find_window(std::string_view label);
  // Loop thread: writes down what the window of `label` shows now, or that
  // there is none.
  void note_window_state(const std::string& label);
  // Off the loop thread, while the loop has nothing queued or running: what
  // it would answer about `label`, without waking it.
  bool answers_from_facts() const;
  void retire_window(const std::string& label);
  static int on_drop_retired_windows(void* self);
  void drop_retired_windows();
  const DownloadHandler* download_handler_of(WebKitWebView* view);
  GtkWindow* dialog_parent();
  // Waits on a worker thread for a dialog opened on the loop thread.
  template <class T>
  T await_dialog(T unanswered, const std::function<void(std::function<void(T)>)>& open);

  GtkApplication* application_;
  AppHooks hooks_;
  ManagedState state_;
  std::shared_ptr<LoopDispatcher> loop_;
  std::shared_ptr<const MenuChoiceListener> menu_listener_;
  PageCommands commands_;
  // Loop thread only, below.
  WebEngine engine_;
  WindowShortcuts shortcuts_;
  WebFetcher fetcher_;
  std::map<std::string, std::unique_ptr<BrowserWindow>, std::less<>> windows_;
  // The windows' state as of the loop's last change, for other threads.
  WindowFacts facts_;
  // Destroyed windows whose objects wait until GTK is done with them.
  std::vector<std::unique_ptr<BrowserWindow>> retired_windows_;
  unsigned drop_retired_source_ = 0;
  std::shared_ptr<NativeMenu> application_menu_;
  std::function<void()> release_instance_;
};

}  // namespace shell_platform::gtk

// The webview application layer as the shell core sees it.
//
// The core never includes a GTK or WebKit header: it talks to windows, menus,
// dialogs and the event loop only through the types below. The GTK/WebKit
// implementation lives in gtk_runtime.hpp; tests use a test double.
//
// Threading rule: the event loop thread owns every window. Every operation on
// `Application` may be called from any thread; called off the loop thread, it
// is carried out on the loop thread and the caller waits for the answer
// (queries, window creation) or does not wait (menu item changes, events,
// shortcuts, dispatch). Once the event loop has ended, operations fail with an
// error instead of waiting, so worker threads never hang at exit.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "shell_platform/result.hpp"

namespace shell_platform {

// ---------------------------------------------------------------------------
// Identity and built-in pages

struct AppIdentity {
  std::string product_name;     // "Orlo Client"
  std::string identifier;       // "app.orlo.client": names the per-user folders
  std::string version;          // "2.0.0"
  std::string executable_name;  // "orlo-client"
};

struct BuiltinPage {
  std::string_view mime_type;  // "text/html", "text/css", "text/javascript"
  std::string_view bytes;      // exactly the stored file; outlives the application
};

// Looks up a built-in page by the path of its address ("/index.html"; "/" for
// the origin's root). Called on the event loop thread.
using PageSource = std::function<std::optional<BuiltinPage>(std::string_view path)>;

// ---------------------------------------------------------------------------
// Command bridge

struct CommandReply {
  bool ok = true;
  // ok: the result as JSON text. Not ok: the rejection, a plain string.
  std::string body;
};

// Called on the event loop thread, one call at a time, only for calls made by
// the application's own top-level pages through
// `window.__ORLO_BRIDGE__.invoke(name, args)`. `args_json` is the JSON text of
// the arguments object ("{}" when the page passed none).
class Application;
using CommandHandler = std::function<CommandReply(Application& app, std::string_view name,
                                                  std::string_view args_json)>;

// ---------------------------------------------------------------------------
// Menus

enum class MenuItemKind { plain, check };

struct MenuItemSpec {
  std::string id;
  std::string label;
  MenuItemKind kind = MenuItemKind::plain;
  bool enabled = true;
  bool checked = false;  // check items only
};

// A handle on one item. Changes may be made from any thread; they are applied
// on the event loop thread to every window that shows the item.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual const std::string& id() const = 0;
  virtual void set_enabled(bool enabled) = 0;
  virtual void set_checked(bool checked) = 0;
};

// A flat menu bar: every item is a top-level entry that acts when clicked.
class Menu {
 public:
  virtual ~Menu() = default;
  // The item with this id, or null.
  virtual std::shared_ptr<MenuItem> item(std::string_view id) const = 0;
};

// ---------------------------------------------------------------------------
// Windows

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Monitor {
  std::string name;
  // Position and size in physical pixels.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale = 1.0;
};

enum class NewWindowDecision { allow, deny };

// Asked on the event loop thread when a page of the window asks for a new
// window with the given address.
using NewWindowHandler = std::function<NewWindowDecision(const std::string& url)>;

enum class DownloadDecision { proceed, cancel };

// Tells one download apart from every other download of the process, also
// from another download of the same address at the same time.
using DownloadId = std::uint64_t;

// The two calls a window makes per download, on the event loop thread; both
// calls of one download carry its id.
struct DownloadHandler {
  // `destination` holds the path the web view proposes and may be replaced.
  std::function<DownloadDecision(DownloadId id, const std::string& url, std::string& destination)>
      requested;
  // `path` is where the file was written, when known.
  std::function<void(DownloadId id, const std::string& url, const std::optional<std::string>& path,
                     bool succeeded)>
      finished;
};

// The two calls a window makes about the web servers its top-level pages come
// from, on the event loop thread.
struct ServerReachHandler {
  // A top-level page that a web server answered, with any HTTP status, began
  // to show. Never called for the web view's own error pages.
  std::function<void(const std::string& url)> answered;
  // A top-level load failed because its server could not be reached: the
  // connection was refused, reset or closed without an answer, the network
  // or host was unreachable, it timed out, or the host name was not found.
  // Cancelled loads, certificate failures and HTTP answers never come here.
  // Answers the address to load instead; nothing leaves the web view's own
  // error page.
  std::function<std::optional<std::string>(const std::string& url)> unreachable;
  // A top-level load of an http or https address began, or was redirected
  // to `url`, and has no answer yet.
  std::function<void(const std::string& url)> waiting;
  // The load of the last `waiting` is no longer waiting: an answer began to
  // show, it failed, or it was given up for another load. Comes before that
  // load's `answered` or `unreachable`.
  std::function<void()> settled;
};

// Why a window's page process ended, as the web engine tells it.
enum class PageEnd { crashed, out_of_memory, ended };

// The two calls a window makes about the process behind its page, on the
// event loop thread.
struct PageProcessHandler {
  // The process ended: the window keeps showing the page's last frame and
  // takes no input until it loads a page again. `url` is the address it
  // showed or was loading; empty when there was none. Not called for an end
  // the application asked for (`Application::restart_page`).
  std::function<void(PageEnd why, const std::string& url)> ended;
  // The page's main thread stopped answering the window (false), or answers
  // again (true). A page that waits for one of its own dialogs counts as
  // answering.
  std::function<void(bool answering)> answering;
  // A window with a person in front of it: whether its page answers is
  // followed only for a while after each new page and each key, click,
  // scroll or touch, so that a window nobody touches costs nothing; a page
  // that hangs while untouched is noticed at the next touch, as a browser
  // notices it. Otherwise it is followed all the time (a display nobody
  // touches).
  bool quiet_when_untouched = false;
};

struct WindowOptions {
  std::string label;
  std::string url;  // an external address, or `Application::page_url(...)`
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  std::optional<Point> position;           // given to the window system unconverted
  std::optional<std::string> init_script;  // top frame only, every page, before page scripts
  std::shared_ptr<Menu> menu;              // the window's own menu; null: the application menu
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool always_on_top = false;
  bool centered = false;
  // Full-screen goes to the monitor whose origin (physical pixels) is here;
  // none, or no such monitor: wherever the window system puts it.
  std::optional<Point> fullscreen_monitor;
  // While full-screen, the screen neither blanks nor sleeps nor shows a
  // screen saver.
  bool keep_awake_while_fullscreen = false;
  NewWindowHandler on_new_window;      // null: the web view's default behaviour
  DownloadHandler on_download;         // null members: the web view's default behaviour
  ServerReachHandler on_server_reach;  // null members: the web view's default behaviour
  PageProcessHandler on_page_process;  // null members: nothing is told
  // The commands the application's own pages may call in this window; the
  // bridge refuses every other. Nothing: every command.
  std::optional<std::vector<std::string>> page_commands;
};

// ---------------------------------------------------------------------------
// Dialogs and shortcuts

enum class DialogKind { info, warning, error };

struct Shortcut {
  std::string key;         // accelerator key name: "F11", "Escape"
  unsigned modifiers = 0;  // 0: no modifier
  bool operator==(const Shortcut&) const = default;
};

enum class KeyState { pressed, released };

// The answer to a question that may be withdrawn: a button, or `none` when
// the question was closed otherwise or withdrawn.
enum class Reply { first, second, none };

// ---------------------------------------------------------------------------
// Web servers

// One answer of a web server to a plain GET.
struct HttpAnswer {
  unsigned status = 0;
  std::string body;  // at most the first 64 KiB
};

// ---------------------------------------------------------------------------
// Managed state: one value per type, placed once, reachable from every hook.

class ManagedState {
 public:
  // Places `value` under its type. Returns false (and changes nothing) when a
  // value of that type is already there.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The value placed under T, or null.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(std::type_index(typeid(T)));
    if (found == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(found->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::any> values_;
};

// ---------------------------------------------------------------------------
// The web engine's sandbox

// Whether the processes that run the pages' scripts are confined in the web
// engine's sandbox (namespaces of their own: no view of the user's files,
// of other processes or of the network except through the engine). Decided
// once, before the first page process starts.
struct PageSandbox {
  bool on = false;
  std::string why_off;  // a plain sentence; empty when on
};

// ---------------------------------------------------------------------------
// The running application

// Keeps the event loop running while it lives (see `Application::keep_running`).
class LoopHold {
 public:
  virtual ~LoopHold() = default;
};

class Application {
 public:
  virtual ~Application() = default;

  virtual const AppIdentity& identity() const = 0;
  virtual ManagedState& state() = 0;
  // Fixed before the setup hook runs; any thread.
  virtual PageSandbox page_sandbox() const = 0;

  // Folders. Each fails with the path facility's error text ("unknown path")
  // when it cannot be resolved; none is created here.
  virtual Result<std::filesystem::path> config_dir() = 0;      // per-user config / identifier
  virtual Result<std::filesystem::path> local_data_dir() = 0;  // per-user data / identifier
  virtual Result<std::filesystem::path> log_dir() = 0;         // local_data_dir / "logs"
  virtual Result<std::filesystem::path> data_home() = 0;       // per-user data root
  virtual Result<std::filesystem::path> desktop_dir() = 0;
  virtual Result<std::filesystem::path> executable_dir() = 0;
  virtual Result<std::filesystem::path> resource_dir() = 0;

  // The address of a built-in page under the application's own origin, e.g.
  // page_url("index.html"), page_url("#technician") for the root with a fragment.
  virtual std::string page_url(std::string_view path) const = 0;

  // Windows, by label.
  virtual Result<void> create_window(const WindowOptions& options) = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual Result<void> close_window(std::string_view label) = 0;
  virtual Result<void> focus(std::string_view label) = 0;
  virtual Result<bool> is_focused(std::string_view label) = 0;
  virtual Result<void> set_fullscreen(std::string_view label, bool fullscreen) = 0;
  virtual Result<bool> is_fullscreen(std::string_view label) = 0;
  virtual Result<void> set_menu_visible(std::string_view label, bool visible) = 0;
  virtual Result<void> remove_menu(std::string_view label) = 0;
  virtual Result<void> navigate(std::string_view label, std::string_view url) = 0;
  virtual Result<void> evaluate_script(std::string_view label, std::string_view script) = 0;
  virtual Result<std::string> current_url(std::string_view label) = 0;
  // Ends the window's page process, if it still runs, and loads the page it
  // showed again in a new one: the way out for a page that no longer
  // answers. The window's PageProcessHandler is not told of this end.
  virtual Result<void> restart_page(std::string_view label) = 0;
  virtual Result<std::vector<Monitor>> monitors(std::string_view label) = 0;

  // Menus.
  virtual Result<std::shared_ptr<Menu>> create_menu(const std::vector<MenuItemSpec>& items) = 0;
  // Shown in every window that has no menu of its own.
  virtual Result<void> set_application_menu(std::shared_ptr<Menu> menu) = 0;

  // Dialogs, titled with the product name. Only from a worker thread: the
  // caller waits until the person answers, the event loop keeps running.
  virtual void show_message(std::string_view text, DialogKind kind) = 0;
  // true when the first button was pressed; false for the second or a close.
  virtual bool ask(std::string_view text, DialogKind kind, std::string_view first_button,
                   std::string_view second_button) = 0;
  // Like `ask`, over the window `label` (over the active window when that
  // one is gone), and withdrawn when `withdraw` is requested before the
  // person answers: the question closes and the reply is `none`, as for a
  // question closed without a button. Only from a worker thread.
  virtual Reply ask_about(std::string_view label, std::string_view text, DialogKind kind,
                          std::string_view first_button, std::string_view second_button,
                          std::stop_token withdraw) = 0;
  // A path or a file address; nothing when cancelled.
  virtual std::optional<std::string> choose_save_path(std::string_view suggested_name) = 0;

  // Shortcut keys, typed into any window of the application while it has the
  // focus: they reach the shortcut handler given to `Runtime::run` instead of
  // the page. Other programs keep every key.
  virtual Result<void> register_shortcut(const Shortcut& shortcut) = 0;
  virtual Result<void> unregister_shortcut(const Shortcut& shortcut) = 0;

  // An application-wide event with a JSON payload, to every window's own pages.
  virtual void emit(std::string_view event, std::string_view json_payload) = 0;

  // Runs `task` later on the event loop thread.
  virtual void dispatch(std::function<void()> task) = 0;
  // Runs `task` on the event loop thread once `delay` has passed. Dropped
  // when the loop ends first.
  virtual void dispatch_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // Asks a web server with a plain GET of `url` (http or https), without
  // waiting: `done` runs later on the event loop thread with the answer, or
  // with nothing when none came within `limit` (refused, unreachable, timed
  // out, a certificate refused, not a web address). Any thread.
  virtual void fetch(std::string_view url, std::chrono::milliseconds limit,
                     std::function<void(std::optional<HttpAnswer>)> done) = 0;
  // The event loop goes on while the returned hold lives, even once the last
  // window has closed, so that work a person started and that must end its
  // own way (an accepted update) is not cut off with the process. Dropping
  // it (any thread) lets the loop end when no window is open. Null when the
  // loop has ended already.
  virtual std::unique_ptr<LoopHold> keep_running() = 0;
  // Closes every window, as a person closing them would: once the last has
  // gone and nothing holds the loop, the loop ends, the exit hook runs and
  // `Runtime::run` returns. Any thread; does not wait.
  virtual void close_all_windows() = 0;
  virtual bool on_loop_thread() const = 0;

  // Gives up this process's claim to be the running instance, for a process
  // about to end that has arranged its successor: a start from now on runs
  // as the first instance instead of handing over to this one. Waits until
  // the claim is gone; any thread; later calls do nothing.
  virtual void release_single_instance() = 0;
};

// What the core hands to the runtime to assemble and run the application.
struct AppHooks {
  AppIdentity identity;
  PageSource pages;
  CommandHandler commands;
  // Once, on the event loop thread, when the loop is ready. An error aborts
  // start-up with "Failed to setup app: " and the message.
  std::function<Result<void>(Application&)> setup;
  std::function<void(Application&, const std::string& item_id)> menu_event;
  // The last event before the process ends.
  std::function<void(Application&)> exit;
  // Another start of the same executable handed over to this one.
  std::function<void(Application&)> second_instance;
  // Set only when the role uses shortcut keys.
  std::function<void(Application&, const Shortcut&, KeyState)> shortcut;
};

class Runtime {
 public:
  virtual ~Runtime() = default;
  // Builds the application and runs the event loop until it ends; returns the
  // process exit status. A second start of the same identifier hands over to
  // the running one and returns 0 without opening a window.
  virtual int run(AppHooks hooks) = 0;
};

}  // namespace shell_platform

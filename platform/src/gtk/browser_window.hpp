// One top-level window: an optional flat menu bar above a web view.
//
// Loop thread only. The window owns its GTK widgets until the person or
// `close` destroys them; `on_destroyed` then tells the application. GTK goes
// on destroying the children after the window's own "destroy" handlers, and
// their handlers may refer to this object, so it must not be deleted from
// inside that signal: the application drops it afterwards.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "busy_pointer.hpp"
#include "command_bridge.hpp"
#include "idle_inhibitor.hpp"
#include "native_menu.hpp"
#include "page_process_watch.hpp"
#include "server_reach.hpp"
#include "shell_platform/platform.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebView WebKitWebView;

namespace shell_platform::gtk {

class WebEngine;
class WindowShortcuts;

// What a window takes from the application that opens it.
struct WindowContext {
  GtkApplication* application = nullptr;
  WebEngine* engine = nullptr;
  const PageCommands* commands = nullptr;
  WindowShortcuts* shortcuts = nullptr;  // sees every key before the page
  std::string dialog_title;              // the product name
};

enum class MenuSource { own, application };

class BrowserWindow {
 public:
  BrowserWindow(const WindowContext& context, const WindowOptions& options,
                std::shared_ptr<NativeMenu> menu, MenuSource menu_source,
                std::function<void()> on_destroyed);
  ~BrowserWindow();
  BrowserWindow(const BrowserWindow&) = delete;
  BrowserWindow& operator=(const BrowserWindow&) = delete;

  void close();
  void focus();
  bool is_focused() const;
  void set_fullscreen(bool fullscreen);
  bool is_fullscreen() const;
  void set_menu_visible(bool visible);
  void remove_menu();
  // Replaces the application menu shown here (windows with their own menu, or
  // whose menu was removed, keep theirs).
  void show_application_menu(std::shared_ptr<NativeMenu> menu);
  void navigate(const std::string& url);
  void restart_page();
  void evaluate(const std::string& script, const char* world);
  std::optional<std::string> url() const;
  std::vector<Monitor> monitors() const;
  // `changed` runs on the loop thread whenever url() or is_fullscreen() may
  // answer otherwise than before.
  void on_state_change(std::function<void()> changed) { state_changed_ = std::move(changed); }

  WebKitWebView* view() const { return view_; }
  GtkWindow* window() const;
  const DownloadHandler& download_handler() const { return options_.on_download; }

 private:
  void install_menu_bar(std::shared_ptr<NativeMenu> menu);
  int fullscreen_monitor() const;
  void size_to_inner(int width, int height);
  static int on_window_state(GtkWidget*, void* event, void* self);
  static int on_key(GtkWidget*, void* event, void* self);
  static void on_destroy(GtkWidget*, void* self);
  static void on_realize(GtkWidget*, void* self);
  static int on_script_dialog(WebKitWebView*, void* dialog, void* self);
  static GtkWidget* on_create(WebKitWebView*, void* action, void* self);
  static void on_close_request(WebKitWebView*, void* self);
  static int on_fullscreen_settled(void* self);
  static void on_uri_changed(WebKitWebView*, void* property, void* self);
  static void on_page_process_ended(WebKitWebView*, int reason, void* self);
  void state_changed() const;

  WindowOptions options_;
  std::string dialog_title_;
  std::function<void()> on_destroyed_;
  std::function<void()> state_changed_;
  WindowShortcuts* shortcuts_;
  GtkWidget* window_ = nullptr;
  GtkWidget* layout_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<CommandBridge> bridge_;
  std::unique_ptr<ServerReachWatch> reach_;
  // Shared with the page's dialogs, which may outlive the window.
  std::shared_ptr<PageProcessWatch> process_;
  std::unique_ptr<BusyPointer> busy_pointer_;
  std::shared_ptr<NativeMenu> menu_;
  MenuSource menu_source_;
  bool menu_removed_ = false;
  bool fullscreen_ = false;
  // A full-screen change asked of the window manager and not yet confirmed:
  // queries answer the requested state until it is, or until it times out.
  std::optional<bool> requested_fullscreen_;
  unsigned settle_timer_ = 0;
  // Only for windows that keep the screen awake while full-screen.
  std::unique_ptr<IdleInhibitor> idle_inhibitor_;
};

}  // namespace shell_platform::gtk

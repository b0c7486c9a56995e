#include "browser_window.hpp"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "dialogs.hpp"
#include "web_engine.hpp"
#include "window_shortcuts.hpp"

namespace shell_platform::gtk {
namespace {

// How long a window manager gets to confirm a full-screen change.
constexpr unsigned kFullscreenSettleMs = 2000;

void add_init_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// At the end of a window's frames GDK asks whether the window manager takes
// frame timing hints, and the first time it waits for the X server's answer,
// which comes only after the server has drawn what came before: the first
// frame of the page. That wait holds up whatever the page asks of the shell
// meanwhile, its first bridge calls included. Asked before anything is drawn,
// the server answers at once, and GDK keeps the answer for the frames after.
void ask_window_manager_hints_early(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (screen != nullptr && GDK_IS_X11_SCREEN(screen)) {
    (void)gdk_x11_screen_supports_net_wm_hint(screen,
                                              gdk_atom_intern_static_string("_NET_WM_FRAME_DRAWN"));
  }
}

// On X11 a frame reaches the server through a block of cairo's shared-memory
// pool, which goes back to the pool once the server has taken the frame. If
// the server lags, the next frames take further blocks, and a block once used
// stays resident for the life of the process: over a day of windows opening
// and closing the process would keep growing towards the whole pool. So a
// window draws no new frame before the server has taken the last one, which
// keeps one block in use per frame size.
//
// The server's answer is awaited without holding the event loop: each frame
// ends with a change of a property of the window's own, whose notification
// comes back as an event once the server has dealt with everything before
// it, the frame included. Until then the window's updates are frozen (what
// needs drawing meanwhile is drawn in the next frame), while bridge calls,
// dialogs and events go on being handled however long the server takes.
// Only a frame that drew is waited for: thawing always asks for a frame, and
// waiting after an empty one too would keep an idle window busy with a frame
// and a round trip sixty times a second.
class FramePacing {
 public:
  static void attach(GtkWidget* window) {
    GdkWindow* surface = gtk_widget_get_window(window);
    if (surface == nullptr || !GDK_IS_X11_WINDOW(surface)) return;
    auto* pacing = new FramePacing(surface);
    gdk_window_set_events(surface, static_cast<GdkEventMask>(gdk_window_get_events(surface) |
                                                             GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(surface, &FramePacing::on_event, pacing);
    pacing->after_paint_ = g_signal_connect(gdk_window_get_frame_clock(surface), "after-paint",
                                            G_CALLBACK(&FramePacing::on_after_paint), pacing);
    // Before the window's own handler, which stops the signal once drawn.
    pacing->draw_ = g_signal_connect(window, "draw", G_CALLBACK(&FramePacing::on_draw), pacing);
    pacing->unrealize_ =
        g_signal_connect(window, "unrealize", G_CALLBACK(&FramePacing::on_unrealize), pacing);
  }

 private:
  explicit FramePacing(GdkWindow* surface)
      : surface_(surface),
        marker_(gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(surface),
                                                      "_ORLO_FRAME_TAKEN")) {}

  // Every frame that draws anything draws the window from the top.
  static gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
    static_cast<FramePacing*>(data)->drawn_ = true;
    return FALSE;
  }

  static void on_after_paint(GdkFrameClock*, gpointer data) {
    auto* self = static_cast<FramePacing*>(data);
    if (self->waiting_ || !self->drawn_) return;
    self->drawn_ = false;
    self->waiting_ = true;
    gdk_window_freeze_updates(self->surface_);
    const long frame = ++self->frames_;
    XChangeProperty(GDK_WINDOW_XDISPLAY(self->surface_), GDK_WINDOW_XID(self->surface_),
                    self->marker_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&frame), 1);
    gdk_display_flush(gdk_window_get_display(self->surface_));
  }

  static GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<FramePacing*>(data);
    const auto* event = static_cast<XEvent*>(native);
    if (event->type != PropertyNotify || event->xproperty.atom != self->marker_) {
      return GDK_FILTER_CONTINUE;
    }
    self->resume();
    return GDK_FILTER_REMOVE;
  }

  static void on_unrealize(GtkWidget* window, gpointer data) {
    auto* self = static_cast<FramePacing*>(data);
    // A window realized again is paced afresh.
    g_signal_handler_disconnect(window, self->draw_);
    g_signal_handler_disconnect(window, self->unrealize_);
    g_signal_handler_disconnect(gdk_window_get_frame_clock(self->surface_), self->after_paint_);
    gdk_window_remove_filter(self->surface_, &FramePacing::on_event, self);
    self->resume();
    delete self;
  }

  void resume() {
    if (!waiting_) return;
    waiting_ = false;
    gdk_window_thaw_updates(surface_);
  }

  GdkWindow* surface_;
  Atom marker_;
  gulong after_paint_ = 0;
  gulong draw_ = 0;
  gulong unrealize_ = 0;
  long frames_ = 0;
  bool waiting_ = false;
  bool drawn_ = false;
};

}  // namespace

BrowserWindow::BrowserWindow(const WindowContext& context, const WindowOptions& options,
                             std::shared_ptr<NativeMenu> menu, MenuSource menu_source,
                             std::function<void()> on_destroyed)
    : options_(options),
      dialog_title_(context.dialog_title),
      on_destroyed_(std::move(on_destroyed)),
      shortcuts_(context.shortcuts),
      menu_source_(menu_source) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (options.init_script) add_init_script(manager, *options.init_script);
  view_ = context.engine->create_view(manager);
  // Held until this object goes, like the window below: the handlers this
  // object connected are disconnected from live objects.
  g_object_ref_sink(view_);
  bridge_ =
      std::make_unique<CommandBridge>(manager, view_, context.commands, options.page_commands);
  g_object_unref(manager);
  const auto& reach = options.on_server_reach;
  if (reach.answered || reach.unreachable || reach.waiting || reach.settled) {
    reach_ = std::make_unique<ServerReachWatch>(view_, reach);
  }
  process_ = std::make_shared<PageProcessWatch>(view_, options.on_page_process);
  busy_pointer_ = std::make_unique<BusyPointer>(view_);

  // Start the page before anything else: the web process takes longest.
  webkit_web_view_load_uri(view_, options.url.c_str());

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref(window_);
  ask_window_manager_hints_early(window_);
  gtk_window_set_application(GTK_WINDOW(window_), context.application);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  // Keys reach the window first, ahead of the menu bar and the web view.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&BrowserWindow::on_key), this);
  g_signal_connect(window_, "key-release-event", G_CALLBACK(&BrowserWindow::on_key), this);
  layout_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), layout_);
  gtk_box_pack_end(GTK_BOX(layout_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  if (menu) install_menu_bar(std::move(menu));

  gtk_window_set_resizable(GTK_WINDOW(window_), options.resizable);
  gtk_window_set_keep_above(GTK_WINDOW(window_), options.always_on_top);
  if (options.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (options.position)
    gtk_window_move(GTK_WINDOW(window_), options.position->x, options.position->y);
  size_to_inner(options.width, options.height);

  g_signal_connect(window_, "destroy", G_CALLBACK(&BrowserWindow::on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&BrowserWindow::on_window_state),
                   this);
  g_signal_connect(window_, "realize", G_CALLBACK(&BrowserWindow::on_realize), this);
  if (options.keep_awake_while_fullscreen) {
    idle_inhibitor_ = std::make_unique<IdleInhibitor>(context.application, GTK_WINDOW(window_));
  }
  // The address changes with each load, and may go with the page's process.
  g_signal_connect(view_, "notify::uri", G_CALLBACK(&BrowserWindow::on_uri_changed), this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(&BrowserWindow::on_page_process_ended), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&BrowserWindow::on_script_dialog), this);
  g_signal_connect(view_, "close", G_CALLBACK(&BrowserWindow::on_close_request), this);
  if (options.on_new_window) {
    g_signal_connect(view_, "create", G_CALLBACK(&BrowserWindow::on_create), this);
  }
  gtk_widget_show_all(window_);
}

BrowserWindow::~BrowserWindow() {
  if (settle_timer_ != 0) g_source_remove(settle_timer_);
  idle_inhibitor_.reset();
  bridge_.reset();
  reach_.reset();
  process_.reset();
  busy_pointer_.reset();
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_object_unref(view_);
  g_object_unref(window_);
}

GtkWindow* BrowserWindow::window() const {
  return GTK_WINDOW(window_);
}

void BrowserWindow::install_menu_bar(std::shared_ptr<NativeMenu> menu) {
  if (menu_bar_ != nullptr) gtk_widget_destroy(menu_bar_);
  menu_ = std::move(menu);
  menu_bar_ = menu_->build_bar();
  g_signal_connect(menu_bar_, "destroy", G_CALLBACK(gtk_widget_destroyed), &menu_bar_);
  gtk_box_pack_start(GTK_BOX(layout_), menu_bar_, FALSE, FALSE, 0);
  gtk_widget_show(menu_bar_);
}

// The inner size is the web view's: the menu bar comes on top of it.
void BrowserWindow::size_to_inner(int width, int height) {
  if (!options_.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    return;
  }
  int bar_height = 0;
  if (menu_bar_ != nullptr) {
    gtk_widget_show(menu_bar_);
    gtk_widget_get_preferred_height(menu_bar_, nullptr, &bar_height);
  }
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height + bar_height);
}

void BrowserWindow::close() {
  gtk_widget_destroy(window_);
}

void BrowserWindow::focus() {
  guint32 timestamp = GDK_CURRENT_TIME;
  GdkWindow* surface = gtk_widget_get_window(window_);
  if (surface != nullptr && GDK_IS_X11_WINDOW(surface))
    timestamp = gdk_x11_get_server_time(surface);
  gtk_window_present_with_time(GTK_WINDOW(window_), timestamp);
}

bool BrowserWindow::is_focused() const {
  return gtk_window_is_active(GTK_WINDOW(window_));
}

void BrowserWindow::set_fullscreen(bool fullscreen) {
  if (settle_timer_ != 0) {
    g_source_remove(settle_timer_);
    settle_timer_ = 0;
  }
  requested_fullscreen_.reset();
  if (fullscreen != fullscreen_) {
    requested_fullscreen_ = fullscreen;
    settle_timer_ = g_timeout_add(kFullscreenSettleMs, &BrowserWindow::on_fullscreen_settled, this);
  }
  const int monitor = fullscreen_monitor();
  if (fullscreen && monitor >= 0) {
    gtk_window_fullscreen_on_monitor(GTK_WINDOW(window_), gtk_widget_get_screen(window_), monitor);
  } else if (fullscreen) {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
  state_changed();
}

void BrowserWindow::state_changed() const {
  if (state_changed_) state_changed_();
}

void BrowserWindow::on_uri_changed(WebKitWebView*, void*, void* data) {
  static_cast<BrowserWindow*>(data)->state_changed();
}

void BrowserWindow::on_page_process_ended(WebKitWebView*, int, void* data) {
  static_cast<BrowserWindow*>(data)->state_changed();
}

// The index of the monitor named for full-screen, or -1 when none is named
// or it is no longer there. A Wayland client cannot place its windows, so
// naming the monitor is how the window gets there.
int BrowserWindow::fullscreen_monitor() const {
  if (!options_.fullscreen_monitor) return -1;
  const std::vector<Monitor> listed = monitors();
  for (std::size_t index = 0; index < listed.size(); ++index) {
    if (Point{listed[index].x, listed[index].y} == *options_.fullscreen_monitor)
      return static_cast<int>(index);
  }
  return -1;
}

bool BrowserWindow::is_fullscreen() const {
  return requested_fullscreen_.value_or(fullscreen_);
}

int BrowserWindow::on_fullscreen_settled(void* data) {
  auto* self = static_cast<BrowserWindow*>(data);
  self->settle_timer_ = 0;
  self->requested_fullscreen_.reset();
  self->state_changed();
  return G_SOURCE_REMOVE;
}

int BrowserWindow::on_window_state(GtkWidget*, void* event_data, void* data) {
  auto* self = static_cast<BrowserWindow*>(data);
  const auto* event = static_cast<GdkEventWindowState*>(event_data);
  if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
    self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (self->idle_inhibitor_) self->idle_inhibitor_->hold(self->fullscreen_);
    // A change the window manager made by itself (a kiosk's rule that the
    // customer display starts full-screen, a desktop's own full-screen key)
    // leaves the window as the shell's own change does: no menu bar while
    // full-screen, the menu bar back after.
    if (!self->requested_fullscreen_) self->set_menu_visible(!self->fullscreen_);
    if (self->requested_fullscreen_ == self->fullscreen_) {
      self->requested_fullscreen_.reset();
      if (self->settle_timer_ != 0) {
        g_source_remove(self->settle_timer_);
        self->settle_timer_ = 0;
      }
    }
    self->state_changed();
  }
  return FALSE;
}

int BrowserWindow::on_key(GtkWidget*, void* event, void* data) {
  auto* self = static_cast<BrowserWindow*>(data);
  auto& key = *static_cast<GdkEventKey*>(event);
  if (take_menu_bar_key(self->menu_bar_, key)) return TRUE;
  if (self->shortcuts_ == nullptr) return FALSE;
  return self->shortcuts_->take(key) ? TRUE : FALSE;
}

void BrowserWindow::set_menu_visible(bool visible) {
  if (menu_bar_ != nullptr) gtk_widget_set_visible(menu_bar_, visible);
}

void BrowserWindow::remove_menu() {
  menu_removed_ = true;
  if (menu_bar_ != nullptr) gtk_widget_destroy(menu_bar_);
  menu_.reset();
}

void BrowserWindow::show_application_menu(std::shared_ptr<NativeMenu> menu) {
  if (menu_source_ != MenuSource::application || menu_removed_ || !menu) return;
  install_menu_bar(std::move(menu));
}

void BrowserWindow::navigate(const std::string& url) {
  webkit_web_view_load_uri(view_, url.c_str());
}

void BrowserWindow::restart_page() {
  process_->restart_page();
}

void BrowserWindow::evaluate(const std::string& script, const char* world) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      world, nullptr, nullptr, nullptr, nullptr);
}

std::optional<std::string> BrowserWindow::url() const {
  const char* uri = webkit_web_view_get_uri(view_);
  // A view whose process ended may forget its address.
  if (uri == nullptr || *uri == '\0') return std::nullopt;
  return std::string(uri);
}

std::vector<Monitor> BrowserWindow::monitors() const {
  std::vector<Monitor> found;
  GdkDisplay* display = gtk_widget_get_display(window_);
  const int count = gdk_display_get_n_monitors(display);
  for (int index = 0; index < count; ++index) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, index);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    found.push_back(Monitor{
        .name = model != nullptr ? model : "monitor " + std::to_string(index),
        .x = area.x * scale,
        .y = area.y * scale,
        .width = area.width * scale,
        .height = area.height * scale,
        .scale = static_cast<double>(scale),
    });
  }
  return found;
}

void BrowserWindow::on_realize(GtkWidget* widget, void* data) {
  FramePacing::attach(widget);
  const auto& options = static_cast<BrowserWindow*>(data)->options_;
  if (options.minimizable && options.maximizable) return;
  unsigned functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
  if (options.resizable) functions |= GDK_FUNC_RESIZE;
  if (options.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (options.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

void BrowserWindow::on_destroy(GtkWidget*, void* data) {
  auto* self = static_cast<BrowserWindow*>(data);
  self->process_->end_with_window();
  auto notify = std::move(self->on_destroyed_);
  if (notify) notify();
}

void BrowserWindow::on_close_request(WebKitWebView*, void* data) {
  static_cast<BrowserWindow*>(data)->close();
}

// Page `alert` and `confirm` as native dialogs; the rest keep the web view's own.
int BrowserWindow::on_script_dialog(WebKitWebView*, void* dialog_data, void* data) {
  auto* self = static_cast<BrowserWindow*>(data);
  auto* dialog = static_cast<WebKitScriptDialog*>(dialog_data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  std::vector<std::string> buttons =
      confirm ? std::vector<std::string>{"Cancel", "OK"} : std::vector<std::string>{"OK"};
  webkit_script_dialog_ref(dialog);
  // The page waits for the person meanwhile; it has not stopped answering.
  self->process_->dialog_opened();
  open_message_dialog(
      GTK_WINDOW(self->window_), self->dialog_title_, webkit_script_dialog_get_message(dialog),
      confirm ? DialogKind::warning : DialogKind::info, buttons,
      [watch = std::weak_ptr(self->process_), dialog, confirm](std::optional<std::size_t> button) {
        if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, button == 1u);
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
        if (auto live = watch.lock()) live->dialog_closed();
      });
  return TRUE;
}

GtkWidget* BrowserWindow::on_create(WebKitWebView*, void* action_data, void* data) {
  auto* self = static_cast<BrowserWindow*>(data);
  auto* action = static_cast<WebKitNavigationAction*>(action_data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  // Allowing keeps the web view's own behaviour, which opens nothing by itself.
  (void)self->options_.on_new_window(uri != nullptr ? uri : "");
  return nullptr;
}

}  // namespace shell_platform::gtk

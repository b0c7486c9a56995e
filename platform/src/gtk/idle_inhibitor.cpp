/*
 * Takes and drops up to two requests that keep the screen on for a window: one through the GTK
 * application and one that depends on whether the display is Wayland or X11. hold passes on only
 * changes of state, acquire records what it obtained in session_cookie_, surface_inhibitor_ and
 * x_saver_suspended_, and release undoes just what those fields show. The window's unrealize
 * signal and the destructor also end in release, which does nothing for fields already cleared.
 */
#include "idle_inhibitor.hpp"

#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstring>

#include "idle-inhibit-unstable-v1-client-protocol.h"

namespace shell_platform::gtk {
namespace {

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (std::strcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) != 0) return;
  *static_cast<zwp_idle_inhibit_manager_v1**>(data) = static_cast<zwp_idle_inhibit_manager_v1*>(
      wl_registry_bind(registry, name, &zwp_idle_inhibit_manager_v1_interface, 1));
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

// The compositor's idle-inhibit manager, or null when it offers none. Looked
// up once, on a queue of its own so that GDK's events stay where they are.
zwp_idle_inhibit_manager_v1* idle_inhibit_manager(wl_display* display) {
  static bool looked = false;
  static zwp_idle_inhibit_manager_v1* manager = nullptr;
  if (looked) return manager;
  looked = true;
  // The registry made from the wrapper starts out on the private queue, so the roundtrip below
  // dispatches only that queue's events and on_global has filled manager by the time it returns.
  wl_event_queue* queue = wl_display_create_queue(display);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  wl_registry_add_listener(registry, &kRegistryListener, &manager);
  wl_display_roundtrip_queue(display, queue);
  // The private queue is destroyed below, so the manager moves to the default queue first;
  // inhibitors created from it inherit that queue.
  if (manager != nullptr) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(manager), nullptr);
  wl_registry_destroy(registry);
  wl_proxy_wrapper_destroy(wrapper);
  wl_event_queue_destroy(queue);
  return manager;
}

}  // namespace

IdleInhibitor::IdleInhibitor(GtkApplication* application, GtkWindow* window)
    : application_(application), window_(window) {
  g_signal_connect(window_, "unrealize", G_CALLBACK(&IdleInhibitor::on_unrealize), this);
}

IdleInhibitor::~IdleInhibitor() {
  // Without this the window could still call on_unrealize on a destroyed object. The window itself
  // must be alive here.
  g_signal_handlers_disconnect_by_data(window_, this);
  release();
}

void IdleInhibitor::hold(bool wanted) {
  if (wanted == held_) return;
  if (wanted) {
    acquire();
  } else {
    release();
  }
}

void IdleInhibitor::acquire() {
  held_ = true;
  if (application_ != nullptr) {
    session_cookie_ = gtk_application_inhibit(application_, window_, GTK_APPLICATION_INHIBIT_IDLE,
                                              "The customer display is showing");
  }
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  if (surface == nullptr) return;
  GdkDisplay* display = gdk_window_get_display(surface);
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    zwp_idle_inhibit_manager_v1* manager =
        idle_inhibit_manager(gdk_wayland_display_get_wl_display(display));
    if (manager != nullptr) {
      surface_inhibitor_ = zwp_idle_inhibit_manager_v1_create_inhibitor(
          manager, gdk_wayland_window_get_wl_surface(surface));
    }
  } else if (GDK_IS_X11_DISPLAY(display)) {
    XScreenSaverSuspend(GDK_DISPLAY_XDISPLAY(display), True);
    x_saver_suspended_ = true;
  }
}

void IdleInhibitor::release() {
  held_ = false;
  // GTK returns 0 when the request was not taken, so 0 means there is nothing to give back.
  if (session_cookie_ != 0) {
    gtk_application_uninhibit(application_, session_cookie_);
    session_cookie_ = 0;
  }
  if (surface_inhibitor_ != nullptr) {
    zwp_idle_inhibitor_v1_destroy(surface_inhibitor_);
    surface_inhibitor_ = nullptr;
  }
  // The X server counts a client's suspends, so the one True from acquire needs one False. The
  // default display stands in when the surface is gone.
  if (x_saver_suspended_) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkDisplay* display =
        surface != nullptr ? gdk_window_get_display(surface) : gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display))
      XScreenSaverSuspend(GDK_DISPLAY_XDISPLAY(display), False);
    x_saver_suspended_ = false;
  }
}

void IdleInhibitor::on_unrealize(void*, void* self) {
  static_cast<IdleInhibitor*>(self)->release();
}

}  // namespace shell_platform::gtk

/*
 * Counts down from the start of a load and swaps the view's cursor when no answer has come in
 * time. The load signals reduce to wait() and done(): wait() starts a one-shot timer, the timer
 * calls show_busy(), and done() undoes whichever stage was reached. A non-zero wait_timer_ means
 * waiting and a non-null surface_ means showing; the two never hold together.
 */
#include "busy_pointer.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell_platform::gtk {
namespace {

// About as long as a page of a healthy server on the shop's network takes.
constexpr unsigned kBusyAfterMs = 1000;

}  // namespace

BusyPointer::BusyPointer(WebKitWebView* view) : view_(WEBKIT_WEB_VIEW(g_object_ref(view))) {
  g_signal_connect(view_, "load-changed", G_CALLBACK(&BusyPointer::on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&BusyPointer::on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&BusyPointer::on_terminated), this);
}

BusyPointer::~BusyPointer() {
  // The timer carries a bare pointer to this object, so it must be gone before the object is.
  done();
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
}

void BusyPointer::on_load_changed(WebKitWebView*, int event, void* data) {
  auto* self = static_cast<BusyPointer*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:
      self->wait();
      break;
    default:
      self->done();
  }
}

int BusyPointer::on_load_failed(WebKitWebView*, int, const char*, void*, void* data) {
  static_cast<BusyPointer*>(data)->done();
  // FALSE lets WebKit go on with its own handling of the failure.
  return FALSE;
}

void BusyPointer::on_terminated(WebKitWebView*, int, void* data) {
  static_cast<BusyPointer*>(data)->done();
}

// A redirect goes on with the wait that began with the load.
void BusyPointer::wait() {
  // A redirect 600 ms in leaves the timer running, so the cursor still shows 1000 ms after the
  // start, not 1600.
  if (wait_timer_ != 0 || surface_ != nullptr) return;
  wait_timer_ = g_timeout_add(kBusyAfterMs, &BusyPointer::on_waited, this);
}

void BusyPointer::done() {
  if (wait_timer_ != 0) {
    g_source_remove(wait_timer_);
    wait_timer_ = 0;
  }
  hide_busy();
}

int BusyPointer::on_waited(void* data) {
  auto* self = static_cast<BusyPointer*>(data);
  // The source ends with this call, so done() must not find its id and remove it again.
  self->wait_timer_ = 0;
  self->show_busy();
  return G_SOURCE_REMOVE;
}

void BusyPointer::show_busy() {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(view_));
  if (surface == nullptr) return;
  GdkDisplay* display = gdk_window_get_display(surface);
  busy_ = gdk_cursor_new_from_name(display, "progress");
  if (busy_ == nullptr) busy_ = gdk_cursor_new_for_display(display, GDK_WATCH);
  surface_ = GDK_WINDOW(g_object_ref(surface));
  page_cursor_ = gdk_window_get_cursor(surface_);
  if (page_cursor_ != nullptr) g_object_ref(page_cursor_);
  g_signal_connect(surface_, "notify::cursor", G_CALLBACK(&BusyPointer::on_cursor_changed), this);
  // GDK notifies from inside gdk_window_set_cursor; setting_ tells on_cursor_changed that this
  // change is our own.
  setting_ = true;
  gdk_window_set_cursor(surface_, busy_);
  setting_ = false;
}

void BusyPointer::on_cursor_changed(GdkWindow* surface, void*, void* data) {
  auto* self = static_cast<BusyPointer*>(data);
  if (self->setting_) return;
  GdkCursor* asked = gdk_window_get_cursor(surface);
  if (asked == self->busy_) return;
  if (self->page_cursor_ != nullptr) g_object_unref(self->page_cursor_);
  self->page_cursor_ = asked != nullptr ? GDK_CURSOR(g_object_ref(asked)) : nullptr;
  self->setting_ = true;
  gdk_window_set_cursor(surface, self->busy_);
  self->setting_ = false;
}

void BusyPointer::hide_busy() {
  if (surface_ == nullptr) return;
  // Disconnected first, or putting the page's cursor back would look like a change by the engine
  // and bring the busy one back.
  g_signal_handlers_disconnect_by_data(surface_, this);
  if (!gdk_window_is_destroyed(surface_)) gdk_window_set_cursor(surface_, page_cursor_);
  if (page_cursor_ != nullptr) g_object_unref(page_cursor_);
  page_cursor_ = nullptr;
  g_object_unref(busy_);
  busy_ = nullptr;
  g_object_unref(surface_);
  surface_ = nullptr;
}

}  // namespace shell_platform::gtk

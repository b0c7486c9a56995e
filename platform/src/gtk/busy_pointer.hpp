// The pointer over a web view shows that a page is on its way: once a
// top-level load has waited about a second without an answer (only a web
// server's pages ever take that long; the shell's own load at once), the view shows the "progress"
// cursor (an arrow with a spinner, the one browsers show while a page loads: the old page can still
// be used), until the load has an answer, fails or gives way to another.
//
// The engine sets the view's cursor itself as the pointer crosses the page,
// so the busy cursor is put back whenever the engine changes it, and the
// page's own cursor returns once the load is done.
//
// Loop thread only.
#pragma once

typedef struct _GdkCursor GdkCursor;
typedef struct _GdkWindow GdkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell_platform::gtk {

class BusyPointer {
 public:
  // Holds a reference on `view` until destroyed.
  explicit BusyPointer(WebKitWebView* view);
  ~BusyPointer();
  BusyPointer(const BusyPointer&) = delete;
  BusyPointer& operator=(const BusyPointer&) = delete;

 private:
  static void on_load_changed(WebKitWebView* view, int event, void* self);
  static int on_load_failed(WebKitWebView* view, int event, const char* uri, void* error,
                            void* self);
  static void on_terminated(WebKitWebView* view, int reason, void* self);
  static int on_waited(void* self);
  static void on_cursor_changed(GdkWindow* surface, void* property, void* self);
  void wait();
  void done();
  void show_busy();
  void hide_busy();

  WebKitWebView* view_;
  unsigned wait_timer_ = 0;
  GdkWindow* surface_ = nullptr;  // the view's window while the busy cursor shows
  GdkCursor* busy_ = nullptr;
  GdkCursor* page_cursor_ = nullptr;  // what the engine last asked for
  bool setting_ = false;
};

}  // namespace shell_platform::gtk

// Follows the process behind a web view's page for the window's
// PageProcessHandler: tells when it ended, and whether the page's main
// thread still answers.
//
// The engine notices a page that stopped answering only when input it sends
// goes unanswered, so a page nobody touches (a customer display) would never
// count as hung. The watch therefore asks the page's process a question once
// a second, a message that nobody there handles: its main thread sends it
// back, and the page's scripts never see it. A page that leaves the question
// unanswered for three seconds no longer answers. A window that is quiet when
// untouched asks only for a while after each new page and each touch, and
// sleeps otherwise. A page waiting for one of its own dialogs (alert,
// confirm) waits for the person, not hangs, and is not asked meanwhile.
//
// Loop thread only.
#pragma once

#include <cstdint>
#include <string>

#include "shell_platform/platform.hpp"

typedef struct _GCancellable GCancellable;
typedef struct _WebKitWebView WebKitWebView;

namespace shell_platform::gtk {

class PageProcessWatch {
 public:
  // Holds a reference on `view` until destroyed.
  PageProcessWatch(WebKitWebView* view, PageProcessHandler handler);
  ~PageProcessWatch();
  PageProcessWatch(const PageProcessWatch&) = delete;
  PageProcessWatch& operator=(const PageProcessWatch&) = delete;

  // One of the page's own dialogs opened, or closed again.
  void dialog_opened();
  void dialog_closed();

  // Ends the page's process and loads its address again in a new one,
  // without telling the handler of that end.
  void restart_page();

  // Ends the page's process as its window goes, without telling the
  // handler. Left to end by itself, a closed view's process leaves one of
  // the engine's threads (its "ReceiveQueue") and an event descriptor behind
  // in this process, every six or seven windows; ended here, it leaves
  // nothing. The page gets no unload event.
  void end_with_window();

 private:
  static void on_terminated(WebKitWebView* view, int reason, void* self);
  static void on_load_changed(WebKitWebView* view, int event, void* self);
  static int on_tick(void* self);
  static int on_touch(void* widget, void* event, void* self);
  // Follows the page from now on: for good, or while it is new or touched.
  void watch();
  static void on_ping_answered(void* view, void* result, void* self);
  void send_ping();
  void page_gone();
  void set_answering(bool answering);

  WebKitWebView* view_;
  PageProcessHandler handler_;
  GCancellable* pings_;  // cancelled when the watch goes, so no answer reaches it
  unsigned tick_source_ = 0;
  // A page of a live process has begun to show; asked only then.
  bool page_shown_ = false;
  bool ending_quietly_ = false;
  bool ending_quietly_for_good_ = false;  // the window goes
  std::int64_t watched_since_ = 0;        // monotonic microseconds: the last new page or touch
  int open_dialogs_ = 0;
  bool answering_ = true;
  // The ping in flight, if any: its number and when it went.
  std::uint64_t ping_number_ = 0;
  bool ping_in_flight_ = false;
  std::int64_t ping_sent_at_ = 0;  // monotonic microseconds
};

}  // namespace shell_platform::gtk

#include "page_process_watch.hpp"

#include <webkit2/webkit2.h>

namespace shell_platform::gtk {
namespace {

constexpr unsigned kPingEveryMs = 1000;
constexpr const char* kPing = "orlo.are-you-there";
// As long as the engine itself gives a page before it counts as hung.
constexpr std::int64_t kUnansweredAfterUs = 3 * G_USEC_PER_SEC;
// How long a window that is quiet when untouched goes on asking after the
// last new page or touch.
constexpr std::int64_t kWatchedForUs = 10 * G_USEC_PER_SEC;
// What a person does to a page.
constexpr const char* kTouches[] = {"button-press-event", "key-press-event", "scroll-event",
                                    "touch-event"};

struct Ping {
  PageProcessWatch* watch;
  std::uint64_t number;
};

PageEnd page_end(int reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return PageEnd::out_of_memory;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return PageEnd::ended;
    default:
      return PageEnd::crashed;
  }
}

}  // namespace

PageProcessWatch::PageProcessWatch(WebKitWebView* view, PageProcessHandler handler)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      handler_(std::move(handler)),
      pings_(g_cancellable_new()) {
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&PageProcessWatch::on_terminated),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&PageProcessWatch::on_load_changed), this);
  if (!handler_.answering) return;
  if (handler_.quiet_when_untouched) {
    for (const char* touch : kTouches) {
      g_signal_connect(view_, touch, G_CALLBACK(&PageProcessWatch::on_touch), this);
    }
  }
  watch();
}

PageProcessWatch::~PageProcessWatch() {
  if (tick_source_ != 0) g_source_remove(tick_source_);
  g_cancellable_cancel(pings_);
  g_object_unref(pings_);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
}

void PageProcessWatch::dialog_opened() {
  ++open_dialogs_;
}

void PageProcessWatch::dialog_closed() {
  if (open_dialogs_ > 0) --open_dialogs_;
  // The question in flight waited behind the dialog: its time starts now.
  ping_sent_at_ = g_get_monotonic_time();
  watch();
}

void PageProcessWatch::watch() {
  if (!handler_.answering || ending_quietly_for_good_) return;
  watched_since_ = g_get_monotonic_time();
  if (tick_source_ == 0)
    tick_source_ = g_timeout_add(kPingEveryMs, &PageProcessWatch::on_tick, this);
}

int PageProcessWatch::on_touch(void*, void*, void* data) {
  static_cast<PageProcessWatch*>(data)->watch();
  return FALSE;
}

void PageProcessWatch::restart_page() {
  // The address goes with the process.
  const char* shown = webkit_web_view_get_uri(view_);
  const std::string url = shown != nullptr ? shown : "";
  ending_quietly_ = true;
  webkit_web_view_terminate_web_process(view_);
  ending_quietly_ = false;
  page_gone();
  if (!url.empty()) webkit_web_view_load_uri(view_, url.c_str());
}

void PageProcessWatch::end_with_window() {
  if (tick_source_ != 0) g_source_remove(tick_source_);
  tick_source_ = 0;
  ending_quietly_for_good_ = true;
  ending_quietly_ = true;
  webkit_web_view_terminate_web_process(view_);
}

void PageProcessWatch::page_gone() {
  page_shown_ = false;
  ping_in_flight_ = false;
  ++ping_number_;  // an answer still on its way is no answer of the next page
  answering_ = true;
}

void PageProcessWatch::on_terminated(WebKitWebView* view, int reason, void* data) {
  auto* self = static_cast<PageProcessWatch*>(data);
  const char* shown = webkit_web_view_get_uri(view);
  const std::string url = shown != nullptr ? shown : "";
  self->page_gone();
  if (self->ending_quietly_ || !self->handler_.ended) return;
  self->handler_.ended(page_end(reason), url);
}

void PageProcessWatch::on_load_changed(WebKitWebView*, int event, void* data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<PageProcessWatch*>(data);
  self->page_shown_ = true;
  self->watch();
}

int PageProcessWatch::on_tick(void* data) {
  auto* self = static_cast<PageProcessWatch*>(data);
  const std::int64_t now = g_get_monotonic_time();
  // Nothing pending and nothing new for a while: asleep until the next page
  // or touch.
  if (self->handler_.quiet_when_untouched && now - self->watched_since_ >= kWatchedForUs &&
      !self->ping_in_flight_ && self->answering_ && self->open_dialogs_ == 0) {
    self->tick_source_ = 0;
    return G_SOURCE_REMOVE;
  }
  if (!self->page_shown_ || self->open_dialogs_ > 0) {
    self->ping_sent_at_ = now;
  } else if (!self->ping_in_flight_) {
    self->send_ping();
  } else if (now - self->ping_sent_at_ >= kUnansweredAfterUs) {
    self->set_answering(false);
  }
  return G_SOURCE_CONTINUE;
}

void PageProcessWatch::send_ping() {
  ping_in_flight_ = true;
  ping_sent_at_ = g_get_monotonic_time();
  auto* ping = new Ping{this, ++ping_number_};
  // A message nobody in the page's process handles: its main thread sends it
  // back as unhandled. No script runs and the page sees nothing (asking
  // whether it could copy, say, sends the page a "beforecopy" event).
  webkit_web_view_send_message_to_page(
      view_, webkit_user_message_new(kPing, nullptr), pings_,
      reinterpret_cast<GAsyncReadyCallback>(&PageProcessWatch::on_ping_answered), ping);
}

void PageProcessWatch::on_ping_answered(void* view, void* result, void* data) {
  auto* ping = static_cast<Ping*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(
      WEBKIT_WEB_VIEW(view), G_ASYNC_RESULT(result), &error);
  if (reply != nullptr) g_object_unref(reply);
  // Cancelled: the watch is gone. Any other error is an answer too: the
  // page's process took the question and replied that nobody handles it.
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  PageProcessWatch* self = cancelled ? nullptr : ping->watch;
  const std::uint64_t number = ping->number;
  delete ping;
  if (self == nullptr || number != self->ping_number_) return;
  self->ping_in_flight_ = false;
  self->set_answering(true);
}

void PageProcessWatch::set_answering(bool answering) {
  if (answering == answering_) return;
  answering_ = answering;
  if (handler_.answering) handler_.answering(answering);
}

}  // namespace shell_platform::gtk

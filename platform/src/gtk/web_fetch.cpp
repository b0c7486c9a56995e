/*
 * Sends one GET through a shared libsoup session and hands the outcome to a callback on the loop.
 * Each fetch allocates an Exchange that travels as user data through the callbacks: on_sent stores
 * the body stream and starts the read, on_body_read turns the bytes into an answer, and finish
 * ends the chain by deleting the exchange. The timer beside the request only cancels the
 * cancellable, so a timeout comes back through the pending callback like other failures.
 */
#include "web_fetch.hpp"

#include <libsoup/soup.h>

#include <array>

namespace shell_platform::gtk {
namespace {

// Also the size of the buffer inside Exchange, so raising it enlarges each running fetch by as
// much.
constexpr std::size_t kBodyLimit = 64 * 1024;

// One GET from start to `done`; frees itself.
struct Exchange {
  SoupMessage* message = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  GInputStream* body = nullptr;
  unsigned timer = 0;
  std::function<void(std::optional<HttpAnswer>)> done;
  std::array<char, kBodyLimit> buffer{};

  ~Exchange() {
    // The timer holds a pointer to this exchange, so it must go too. on_limit zeroes the id when
    // it has fired, as its source is then already gone.
    if (timer != 0) g_source_remove(timer);
    if (body != nullptr) {
      g_input_stream_close(body, nullptr, nullptr);
      g_object_unref(body);
    }
    if (message != nullptr) g_object_unref(message);
    g_object_unref(cancellable);
  }

  void finish(std::optional<HttpAnswer> answer) {
    // Moved out first because the delete destroys the member; the callback then runs with the
    // timer, stream and message released.
    auto call = std::move(done);
    delete this;
    if (call) call(std::move(answer));
  }
};

int on_limit(void* data) {
  auto* exchange = static_cast<Exchange*>(data);
  exchange->timer = 0;
  g_cancellable_cancel(exchange->cancellable);
  return G_SOURCE_REMOVE;
}

void on_body_read(GObject* stream, GAsyncResult* result, gpointer data) {
  auto* exchange = static_cast<Exchange*>(data);
  gsize read = 0;
  GError* error = nullptr;
  // The read succeeds at the end of the body or with a full buffer, so a body of 100000 bytes is
  // answered with its first 65536.
  if (!g_input_stream_read_all_finish(G_INPUT_STREAM(stream), result, &read, &error)) {
    g_error_free(error);
    exchange->finish(std::nullopt);
    return;
  }
  exchange->finish(HttpAnswer{soup_message_get_status(exchange->message),
                              std::string(exchange->buffer.data(), read)});
}

void on_sent(GObject* session, GAsyncResult* result, gpointer data) {
  auto* exchange = static_cast<Exchange*>(data);
  GError* error = nullptr;
  exchange->body = soup_session_send_finish(SOUP_SESSION(session), result, &error);
  if (exchange->body == nullptr) {
    g_error_free(error);
    exchange->finish(std::nullopt);
    return;
  }
  g_input_stream_read_all_async(exchange->body, exchange->buffer.data(), exchange->buffer.size(),
                                G_PRIORITY_DEFAULT, exchange->cancellable, on_body_read, exchange);
}

}  // namespace

WebFetcher::WebFetcher() : session_(soup_session_new()) {}

WebFetcher::~WebFetcher() {
  soup_session_abort(session_);
  g_object_unref(session_);
}

void WebFetcher::fetch(const std::string& url, std::chrono::milliseconds limit,
                       std::function<void(std::optional<HttpAnswer>)> done) {
  auto* exchange = new Exchange;
  exchange->done = std::move(done);
  const std::string_view text = url;
  if (text.starts_with("http://") || text.starts_with("https://")) {
    exchange->message = soup_message_new("GET", url.c_str());
  }
  if (exchange->message == nullptr) {
    // Still later, as for every other outcome.
    g_idle_add_once([](gpointer data) { static_cast<Exchange*>(data)->finish(std::nullopt); },
                    exchange);
    return;
  }
  exchange->timer = g_timeout_add(static_cast<unsigned>(limit.count()), on_limit, exchange);
  soup_session_send_async(session_, exchange->message, G_PRIORITY_DEFAULT, exchange->cancellable,
                          on_sent, exchange);
}

}  // namespace shell_platform::gtk

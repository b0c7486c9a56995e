/*
 * Carries command calls from a page to the application's handler and the results back. A call
 * leaves the page script as an 'orlo:invoke' event, the relay posts it to the native handler, and
 * on_message passes the text to CommandBridge::answer. The outcome settles the relay's promise,
 * which sends 'orlo:reply' with the call's id, and the page script uses that id to find the
 * waiting promise. Application events go one way: event_delivery_script calls a function the relay
 * defined, which raises 'orlo:event' for the page's listeners.
 */
#include "command_bridge.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "js_text.hpp"
#include "page_scheme.hpp"

namespace shell_platform::gtk {
namespace {

// The relay script and the signal detail in the constructor spell this name out again, so all
// three must change together.
constexpr const char* kHandlerName = "orloBridge";

// Runs in the bridge world of the application's own top-level pages.
constexpr const char* kRelayScript = R"js((() => {
  const handler = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.orloBridge;
  if (!handler) return;
  const send = (type, detail) => window.dispatchEvent(new CustomEvent(type, { detail }));
  window.addEventListener('orlo:invoke', (event) => {
    if (typeof event.detail !== 'string') return;
    let id;
    try { id = JSON.parse(event.detail).id; } catch { return; }
    handler.postMessage(event.detail).then(
      (body) => send('orlo:reply', JSON.stringify({ id, ok: true, body })),
      (error) => send('orlo:reply', JSON.stringify({
        id, ok: false,
        body: error && typeof error.message === 'string' ? error.message : String(error),
      })));
  });
  globalThis.__orloDeliverEvent = (name, payload) =>
    send('orlo:event', JSON.stringify({ name, payload }));
})();)js";

// Runs in the page's own world, in the application's own top-level pages.
constexpr const char* kPageBridgeScript = R"js((() => {
  if ('__ORLO_BRIDGE__' in window) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  window.addEventListener('orlo:reply', (event) => {
    let reply;
    try { reply = JSON.parse(event.detail); } catch { return; }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (!reply.ok) { call.reject(String(reply.body)); return; }
    try { call.resolve(JSON.parse(reply.body)); } catch (error) { call.reject(String(error)); }
  });
  window.addEventListener('orlo:event', (event) => {
    let message;
    try { message = JSON.parse(event.detail); } catch { return; }
    let payload = null;
    try { payload = JSON.parse(message.payload); } catch { }
    for (const callback of [...(listeners.get(message.name) || [])]) {
      try { callback(payload); } catch (error) { setTimeout(() => { throw error; }); }
    }
  });
  const bridge = Object.freeze({
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        let argsText;
        try { argsText = JSON.stringify(args === undefined ? {} : args); }
        catch (error) { reject(String(error)); return; }
        const id = nextId++;
        pending.set(id, { resolve, reject });
        window.dispatchEvent(new CustomEvent('orlo:invoke', {
          detail: JSON.stringify({ id, command: String(command), args: argsText }),
        }));
      });
    },
    listen(name, callback) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(callback);
      return () => { listeners.get(name).delete(callback); };
    },
  });
  Object.defineProperty(window, '__ORLO_BRIDGE__', { value: bridge, enumerable: false,
                                                     writable: false, configurable: false });
})();)js";

// A null `world` means the page's own script world. Injection at document start puts the bridge in
// place before the page's own scripts run, and the top-frame limit and the address pattern keep it
// out of frames and other schemes.
void add_script(WebKitUserContentManager* manager, const char* source, const char* world) {
  static const char* const own_pages[] = {"orlo://*/*", nullptr};
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             own_pages, nullptr)
          : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager holds its own reference from here on.
  webkit_user_script_unref(script);
}

// Settles the reply before returning, so a slow command holds up the loop thread for as long as it
// runs. A failed outcome rejects the relay's promise, and the page sees its body as the reason.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  const auto& bridge = *static_cast<const CommandBridge*>(data);
  CommandReply outcome;
  if (!jsc_value_is_string(value)) {
    outcome = {false, "malformed command call"};
  } else {
    char* text = jsc_value_to_string(value);
    outcome = bridge.answer(text);
    g_free(text);
  }
  if (outcome.ok) {
    // The page script parses this body as JSON, so a success whose body is not valid JSON, an
    // empty one included, still ends as a rejection in the page.
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), outcome.body.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  } else {
    webkit_script_message_reply_return_error_message(reply, outcome.body.c_str());
  }
  return TRUE;
}

}  // namespace

CommandBridge::CommandBridge(WebKitUserContentManager* manager, WebKitWebView* view,
                             const PageCommands* commands,
                             std::optional<std::vector<std::string>> allowed)
    : manager_(manager), view_(view), commands_(commands), allowed_(std::move(allowed)) {
  // The destructor disconnects from the manager, so it has to stay alive until then.
  g_object_ref(manager_);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         kBridgeWorld);
  g_signal_connect(manager, "script-message-with-reply-received::orloBridge",
                   G_CALLBACK(on_message), this);
  add_script(manager, kRelayScript, kBridgeWorld);
  add_script(manager, kPageBridgeScript, nullptr);
}

CommandBridge::~CommandBridge() {
  // on_message gets this object as a bare pointer and must not be called once it is gone.
  g_signal_handlers_disconnect_by_data(manager_, this);
  g_object_unref(manager_);
}

// Checks run from the outside in: the view's address, the shape of the message, the window's list,
// then the handler. For {"id":3,"command":"print","args":"{\"copies\":2}"} the handler gets print
// and {"copies":2}; the id is not read here, since the relay keeps it for the reply.
CommandReply CommandBridge::answer(std::string_view message) const {
  const char* uri = webkit_web_view_get_uri(view_);
  // The address is null until the view has loaded something.
  if (uri == nullptr || !is_own_page(uri)) return {false, kForeignPageRejection};

  // With exceptions turned off, broken JSON gives a discarded value, which is_object() below turns
  // away.
  const auto call = nlohmann::json::parse(message, nullptr, false);
  if (!call.is_object() || !call.contains("command") || !call["command"].is_string() ||
      !call.contains("args") || !call["args"].is_string()) {
    return {false, "malformed command call"};
  }
  const auto& command = call["command"].get_ref<const std::string&>();
  // No list allows every command, while an empty list refuses every one.
  if (allowed_ && std::find(allowed_->begin(), allowed_->end(), command) == allowed_->end()) {
    return {false, "command " + command + " is not available in this window"};
  }
  // Calling an empty std::function would throw, here in the middle of a GTK signal.
  if (!*commands_) return {false, "unknown command"};
  return (*commands_)(command, call["args"].get_ref<const std::string&>());
}

// The payload travels as a string literal holding JSON text, and the page script parses it. Text
// that does not parse reaches the listeners as null.
std::string event_delivery_script(std::string_view event, std::string_view json_payload) {
  return "if (typeof globalThis.__orloDeliverEvent === 'function') "
         "globalThis.__orloDeliverEvent(" +
         js_string_literal(event) + ", " + js_string_literal(json_payload) + ");";
}

}  // namespace shell_platform::gtk

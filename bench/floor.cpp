// The floor bench/startup measures the shell against: the least a WebKitGTK
// program does to show a page. One window, one web view, the page given on
// the command line, and nothing else of the shell.
//
//   orlo-bench-floor [--engine shell|defaults] [--sandbox on|off] [--add PIECE]... URL
//
// --engine shell (the default) sets up the web engine as the shell does: a
// web context of its own with the document-viewer cache model, its web
// processes in WebKit's sandbox, and settings with hardware acceleration
// off. --engine defaults keeps WebKitGTK's own (no sandbox among them).
// --sandbox off leaves the shell's engine without the sandbox.
//
// Each --add puts back one piece of what the shell does around its window,
// built the same way, so the benchmark can tell what each one costs:
//   application  a GtkApplication registered on the session bus (single instance)
//   icon         the windows' default icon looked up in the icon theme
//   menu         a menu bar of two items above the web view
//   scripts      an init script, and a script message handler with its relay
//                scripts in a script world of its own (the command bridge),
//                with the engine's script context made while the page loads
//   scheme       the page's host served from a custom URI scheme ("floor:"),
//                read from the folder named by ORLO_FLOOR_PAGES
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

struct Options {
  bool shell_engine = true;
  bool sandbox = true;
  std::set<std::string> pieces;
  std::string url;
};

constexpr const char* kPieces[] = {"application", "icon", "menu", "scripts", "scheme"};
constexpr const char* kWorld = "floor-bridge";
constexpr int kWidth = 1024;
constexpr int kHeight = 768;

bool has(const Options& options, const char* piece) {
  return options.pieces.contains(piece);
}

// --- scheme: pages from a folder, as the shell serves its own from memory.
void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  const char* folder = g_getenv("ORLO_FLOOR_PAGES");
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* file = g_build_filename(folder != nullptr ? folder : ".", path.c_str(), nullptr);
  gchar* bytes = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file, &bytes, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  g_free(file);
  const char* type = g_str_has_suffix(path.c_str(), ".js")    ? "text/javascript"
                     : g_str_has_suffix(path.c_str(), ".css") ? "text/css"
                                                              : "text/html";
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type);
  g_object_unref(stream);
}

// --- scripts: what the shell's windows carry.
void add_scripts(WebKitUserContentManager* manager) {
  static const char* const own_pages[] = {"floor://*/*", nullptr};
  WebKitUserScript* identity = webkit_user_script_new(
      "window.__FLOOR__ = Object.freeze({ version: \"2.0.0\", role: \"client\" });",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(manager, identity);
  webkit_user_script_unref(identity);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "floorBridge",
                                                                         kWorld);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      "(() => { const h = window.webkit && window.webkit.messageHandlers.floorBridge;"
      " if (!h) return; window.addEventListener('floor:invoke', (e) => h.postMessage(e.detail)"
      ".then((b) => window.dispatchEvent(new CustomEvent('floor:reply', { detail: b })))); })();",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld,
      own_pages, nullptr);
  webkit_user_content_manager_add_script(manager, relay);
  webkit_user_script_unref(relay);
  WebKitUserScript* page_side = webkit_user_script_new(
      "(() => { if ('__FLOOR_BRIDGE__' in window) return; Object.defineProperty(window,"
      " '__FLOOR_BRIDGE__', { value: Object.freeze({ invoke: (c) => new Promise((resolve) => {"
      " window.addEventListener('floor:reply', (e) => resolve(e.detail), { once: true });"
      " window.dispatchEvent(new CustomEvent('floor:invoke', { detail: String(c) })); }) }) }); "
      "})();",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages,
      nullptr);
  webkit_user_content_manager_add_script(manager, page_side);
  webkit_user_script_unref(page_side);
}

// The first script value this process holds (the first message's) makes the
// engine's shared script context here; asking for one value early makes it
// while the page still loads, as the shell does.
void on_warm_up_done(GObject* view, GAsyncResult* result, gpointer) {
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value != nullptr) g_object_unref(value);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

GtkWidget* build_menu_bar() {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const char* label : {"Change Server Address...", "Check for Updates..."}) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
  }
  return bar;
}

// The window, in the order the shell makes it: the page is asked for first.
GtkWidget* open_window(const Options& options, GtkApplication* application) {
  WebKitWebView* view = nullptr;
  if (options.shell_engine) {
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(context, options.sandbox ? TRUE : FALSE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (has(options, "scheme")) {
      webkit_web_context_register_uri_scheme(context, "floor", on_page_request, nullptr, nullptr);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(
          webkit_web_context_get_security_manager(context), "floor");
    }
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    if (has(options, "scripts")) {
      add_scripts(manager);
      g_signal_connect(manager, "script-message-with-reply-received::floorBridge",
                       G_CALLBACK(on_message), nullptr);
    }
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                        settings, "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    g_object_unref(settings);
  } else {
    view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  }
  webkit_web_view_load_uri(view, options.url.c_str());
  if (has(options, "scripts")) {
    webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, nullptr, on_warm_up_done,
                                        nullptr);
  }

  if (has(options, "icon")) gtk_window_set_default_icon_name("orlo-client");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (application != nullptr) gtk_window_set_application(GTK_WINDOW(window), application);
  gtk_window_set_title(GTK_WINDOW(window), "Orlo Floor");
  GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), layout);
  if (has(options, "menu")) gtk_box_pack_start(GTK_BOX(layout), build_menu_bar(), FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(layout), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_widget_show_all(window);
  return window;
}

void on_activate(GtkApplication* application, gpointer data) {
  const auto& options = *static_cast<const Options*>(data);
  if (gtk_application_get_windows(application) == nullptr) open_window(options, application);
}

bool parse(int argc, char** argv, Options& options) {
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument == "--engine" && index + 1 < argc) {
      const std::string engine = argv[++index];
      if (engine != "shell" && engine != "defaults") return false;
      options.shell_engine = engine == "shell";
    } else if (argument == "--sandbox" && index + 1 < argc) {
      const std::string sandbox = argv[++index];
      if (sandbox != "on" && sandbox != "off") return false;
      options.sandbox = sandbox == "on";
    } else if (argument == "--add" && index + 1 < argc) {
      const std::string piece = argv[++index];
      bool known = false;
      for (const char* name : kPieces) known = known || piece == name;
      if (!known) return false;
      options.pieces.insert(piece);
    } else if (options.url.empty() && argument.rfind("--", 0) != 0) {
      options.url = argument;
    } else {
      return false;
    }
  }
  // The pieces and the sandbox switch are the shell's, so they go with its
  // engine set-up.
  return !options.url.empty() &&
         (options.shell_engine || (options.pieces.empty() && options.sandbox));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fputs(
        "usage: orlo-bench-floor [--engine shell|defaults] [--sandbox on|off] [--add "
        "application|icon|menu|scripts|scheme]... URL\n",
        stderr);
    return 2;
  }
  if (has(options, "application")) {
    GtkApplication* application =
        gtk_application_new("app.orlo.bench.floor", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), &options);
    const int status = g_application_run(G_APPLICATION(application), 0, nullptr);
    g_object_unref(application);
    return status;
  }
  gtk_init(nullptr, nullptr);
  GtkWidget* window = open_window(options, nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}

// A program that runs the GTK runtime with hooks a test can steer.
//
//   orlo-e2e-harness '<config json>'
//
// The config names the identity, a folder whose files are the built-in pages,
// the windows and application menu that setup creates, and how the hooks
// answer. Each line on standard input is an operation
// ({"id": 1, "op": "is_fullscreen", "label": "main"}), carried out from a
// worker thread like the core's own threads do; each line on standard output
// is a reply ({"reply": 1, "ok": true, "value": ...}) or an observation of a
// hook ({"event": "command", ...}).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>

#include "manifest/builtin_pages.hpp"
#include "shell_platform/gtk_runtime.hpp"
#include "widget_probe.hpp"

namespace {

using nlohmann::json;
using namespace shell_platform;

// Lines come from the hooks, the operation reader and the detached threads; the lock keeps each
// JSON line whole.
std::mutex output_mutex;

void write_line(const json& line) {
  std::lock_guard lock(output_mutex);
  // Text that is not valid UTF-8, such as a fetched binary body, gets replacement characters
  // instead of making dump throw. endl flushes, so a test reading through a pipe sees the line at
  // once.
  std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

void observe(const std::string& event, json details = json::object()) {
  // Added to the details themselves, so an "event" key already among them is overwritten.
  details["event"] = event;
  write_line(details);
}

// Every file of a folder, kept for the life of the process.
std::map<std::string, std::pair<std::string, std::string>> load_pages(
    const std::filesystem::path& root) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},      {".css", "text/css"},          {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".json", "application/json"}, {".txt", "text/plain"}};
  std::map<std::string, std::pair<std::string, std::string>> pages;
  // Without a folder there are no pages; the iterator would throw on an empty path.
  if (root.empty()) return pages;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto type = types.find(entry.path().extension().string());
    // The key is the path below the root with a leading slash, the form the page hook looks up:
    // root/css/a.css is kept as "/css/a.css". The extension is compared as written, and an
    // unlisted one is served as plain bytes.
    pages["/" + std::filesystem::relative(entry.path(), root).generic_string()] = {
        type != types.end() ? type->second : "application/octet-stream", bytes.str()};
  }
  return pages;
}

// "id" and "label" are required. An item is plain, enabled and unchecked unless its entry says
// otherwise.
std::vector<MenuItemSpec> menu_items(const json& items) {
  std::vector<MenuItemSpec> specs;
  for (const auto& item : items) {
    specs.push_back(
        MenuItemSpec{item.at("id"), item.at("label"),
                     item.value("check", false) ? MenuItemKind::check : MenuItemKind::plain,
                     item.value("enabled", true), item.value("checked", false)});
  }
  return specs;
}

// State shared by the hooks, the operation reader and the detached threads. config and pages are
// filled before the runtime starts and only read afterwards, so they have no lock; menus and
// questions change while it runs, and each has a mutex.
struct Harness {
  json config;
  // By path: the content type, then the bytes, in the order the page hook passes them to
  // BuiltinPage.
  std::map<std::string, std::pair<std::string, std::string>> pages;
  std::map<std::string, std::shared_ptr<Menu>> menus;  // "app" and per window label
  std::mutex menus_mutex;
  // Operations whose reply is not written yet: closing the last window ends
  // the loop while its own reply is still on the way.
  std::atomic<int> in_flight{0};
  // With "hold_exit", the exit hook waits for the operation "finish_exit", as
  // a slow exit (a server being ended) would.
  std::promise<void> exit_finished;
  // Questions that may be withdrawn, by the number the test gives them.
  std::mutex questions_mutex;
  std::map<int, std::stop_source> questions;

  // Turns one JSON window description into options, used both by setup and by the operation
  // "create_window". The menu and the hooks are set only when their key is there, so a test can
  // also see how a window behaves without them.
  WindowOptions window_options(Application& app, const json& spec) {
    WindowOptions options;
    options.label = spec.value("label", "main");
    // "page" names a built-in page and wins over "url"; with neither, index.html is opened.
    options.url = spec.contains("page") ? app.page_url(spec["page"].get<std::string>())
                                        : spec.value("url", app.page_url("index.html"));
    options.title = spec.value("title", "Harness");
    options.width = spec.value("width", 800);
    options.height = spec.value("height", 600);
    if (spec.contains("x")) options.position = Point{spec["x"], spec["y"]};
    if (spec.contains("init_script")) options.init_script = spec["init_script"].get<std::string>();
    options.resizable = spec.value("resizable", true);
    options.minimizable = spec.value("minimizable", true);
    options.maximizable = spec.value("maximizable", true);
    options.always_on_top = spec.value("always_on_top", false);
    options.centered = spec.value("centered", false);
    if (spec.contains("fullscreen_monitor"))
      options.fullscreen_monitor =
          Point{spec["fullscreen_monitor"].at("x"), spec["fullscreen_monitor"].at("y")};
    options.keep_awake_while_fullscreen = spec.value("keep_awake", false);
    if (spec.contains("menu")) {
      auto menu = app.create_menu(menu_items(spec["menu"]));
      if (menu) {
        options.menu = menu.value();
        std::lock_guard lock(menus_mutex);
        // Kept under the window's label, the name by which set_item finds it; a later window with
        // the same label replaces the entry.
        menus[options.label] = menu.value();
      }
    }
    if (spec.contains("new_window")) {
      // Any value other than "deny" allows the window.
      const bool deny = spec["new_window"] == "deny";
      // The hook runs long after this call, when the description may be gone, so it captures a
      // copy of what it needs. The hooks below do the same.
      options.on_new_window = [deny](const std::string& url) {
        observe("new_window", {{"url", url}});
        return deny ? NewWindowDecision::deny : NewWindowDecision::allow;
      };
    }
    if (spec.contains("download")) {
      const json download = spec["download"];
      options.on_download.requested = [download](DownloadId id, const std::string& url,
                                                 std::string& destination) {
        // Reported before the choices below write to destination, so the test sees what the
        // runtime proposed.
        observe("download_requested", {{"id", id}, {"url", url}, {"proposed", destination}});
        // Cancelling comes first. Of the two ways to choose a place, "folder" wins when both are
        // given, because it is applied last: folder "/tmp/d" and id 3 give "/tmp/d/3".
        if (download.value("cancel", false)) return DownloadDecision::cancel;
        if (download.contains("destination")) destination = download["destination"];
        // A folder: each download gets a file of its own there, named by its id.
        if (download.contains("folder")) {
          destination = download["folder"].get<std::string>() + "/" + std::to_string(id);
        }
        return DownloadDecision::proceed;
      };
      options.on_download.finished = [](DownloadId id, const std::string& url,
                                        const std::optional<std::string>& path, bool succeeded) {
        observe("download_finished", {{"id", id},
                                      {"url", url},
                                      {"path", path ? json(*path) : json(nullptr)},
                                      {"succeeded", succeeded}});
      };
    }
    if (spec.contains("server_reach")) {
      // "instead": an application page to load in place of the error page;
      // null keeps the error page.
      const json instead = spec["server_reach"].value("instead", json(nullptr));
      const std::string label = options.label;
      options.on_server_reach.answered = [](const std::string& url) {
        observe("answered", {{"url", url}});
      };
      options.on_server_reach.waiting = [label](const std::string& url) {
        observe("waiting", {{"label", label}, {"url", url}});
      };
      options.on_server_reach.settled = [label] { observe("settled", {{"label", label}}); };
      options.on_server_reach.unreachable =
          [&app, instead](const std::string& url) -> std::optional<std::string> {
        observe("unreachable", {{"url", url}});
        if (instead.is_null()) return std::nullopt;
        return app.page_url(instead.get<std::string>());
      };
    }
    if (spec.value("page_process", false)) {
      // Indexed by the value of PageEnd, so the names must stay in the order of that enum.
      static const char* const ends[] = {"crashed", "out_of_memory", "ended"};
      const std::string label = options.label;
      options.on_page_process.ended = [label](PageEnd why, const std::string& url) {
        observe("page_ended",
                {{"label", label}, {"why", ends[static_cast<int>(why)]}, {"url", url}});
      };
      options.on_page_process.answering = [label](bool answering) {
        observe("answering", {{"label", label}, {"value", answering}});
      };
      options.on_page_process.quiet_when_untouched = spec.value("quiet_when_untouched", false);
    }
    // A missing key leaves the option as it was, while an empty list is passed on as an empty
    // list.
    if (spec.contains("page_commands")) {
      options.page_commands = spec["page_commands"].get<std::vector<std::string>>();
    }
    return options;
  }

  // Returns a shared pointer of its own, so the menu stays alive after the lock is released even
  // if the map entry is replaced. Null for an unknown name.
  std::shared_ptr<Menu> menu_named(const std::string& name) {
    std::lock_guard lock(menus_mutex);
    auto found = menus.find(name);
    return found != menus.end() ? found->second : nullptr;
  }

  static json reply(const Result<void>& result) {
    return result ? json{{"ok", true}} : json{{"ok", false}, {"error", result.error().message}};
  }
  template <class T>
  static json reply(const Result<T>& result) {
    // The value is converted to JSON implicitly, so this serves only types the JSON library can
    // convert; "monitors" and "paths" build their replies by hand.
    if (!result) return {{"ok", false}, {"error", result.error().message}};
    return {{"ok", true}, {"value", result.value()}};
  }

  // Carries out one operation and returns its reply without the number, which read_operations
  // adds. It runs off the loop thread, so it may block on a future that a task on the loop
  // fulfils; called on the loop thread, those waits would never end.
  json perform(Application& app, const json& request) {
    const std::string op = request.at("op");
    const std::string label = request.value("label", "main");
    if (op == "create_window")
      return reply(app.create_window(window_options(app, request.at("window"))));
    if (op == "has_window") return {{"ok", true}, {"value", app.has_window(label)}};
    if (op == "close_window") return reply(app.close_window(label));
    if (op == "focus") return reply(app.focus(label));
    if (op == "is_focused") return reply(app.is_focused(label));
    if (op == "set_fullscreen") return reply(app.set_fullscreen(label, request.at("value")));
    if (op == "is_fullscreen") return reply(app.is_fullscreen(label));
    if (op == "set_menu_visible") return reply(app.set_menu_visible(label, request.at("value")));
    if (op == "remove_menu") return reply(app.remove_menu(label));
    if (op == "navigate") return reply(app.navigate(label, request.at("url").get<std::string>()));
    if (op == "evaluate_script")
      return reply(app.evaluate_script(label, request.at("script").get<std::string>()));
    if (op == "current_url") return reply(app.current_url(label));
    if (op == "restart_page") return reply(app.restart_page(label));
    if (op == "fetch") {
      // Shared because std::function needs a callable that can be copied, and a promise can only
      // be moved. "dispatch_after" and "probe" use the same pattern.
      auto answer = std::make_shared<std::promise<json>>();
      auto future = answer->get_future();
      app.fetch(request.at("url").get<std::string>(),
                std::chrono::milliseconds(request.value("limit", 3000)),
                [answer](std::optional<HttpAnswer> got) {
                  // No answer is still a successful operation: the reply is ok with a null value,
                  // which sets it apart from an error.
                  answer->set_value(got ? json{{"status", got->status}, {"body", got->body}}
                                        : json(nullptr));
                });
      return {{"ok", true}, {"value", future.get()}};
    }
    if (op == "dispatch_after") {
      // Taken before the call, so after_ms covers the whole wait as the caller sees it. The steady
      // clock is not moved by changes to the system time.
      const auto asked = std::chrono::steady_clock::now();
      auto ran = std::make_shared<std::promise<json>>();
      auto future = ran->get_future();
      app.dispatch_after(
          std::chrono::milliseconds(request.at("delay").get<int>()), [&app, ran, asked] {
            ran->set_value(json{{"on_loop", app.on_loop_thread()},
                                {"after_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - asked)
                                                 .count()}});
          });
      return {{"ok", true}, {"value", future.get()}};
    }
    if (op == "ask_about") {
      std::stop_token withdraw;
      {
        std::lock_guard lock(questions_mutex);
        // The entry is made on first use by either operation, so a "withdraw" that comes before
        // its "ask_about" is not lost: the question then starts with a token that is already
        // stopped.
        withdraw = questions[request.at("question").get<int>()].get_token();
      }
      // Asked with the lock released. It blocks until there is an answer, and "withdraw" needs the
      // same mutex to end it.
      const auto answer = app.ask_about(label, request.at("text").get<std::string>(),
                                        DialogKind::warning, request.at("first").get<std::string>(),
                                        request.at("second").get<std::string>(), withdraw);
      // Indexed by the value of the answer, so the order must follow its enum.
      static const char* const replies[] = {"first", "second", "none"};
      return {{"ok", true}, {"value", replies[static_cast<int>(answer)]}};
    }
    if (op == "withdraw") {
      std::lock_guard lock(questions_mutex);
      questions[request.at("question").get<int>()].request_stop();
      return {{"ok", true}};
    }
    if (op == "page_url")
      return {{"ok", true}, {"value", app.page_url(request.at("path").get<std::string>())}};
    if (op == "monitors") {
      auto monitors = app.monitors(label);
      if (!monitors) return {{"ok", false}, {"error", monitors.error().message}};
      json list = json::array();
      // Written out field by field because the JSON library has no conversion for the monitor
      // type.
      for (const auto& m : monitors.value()) {
        list.push_back({{"name", m.name},
                        {"x", m.x},
                        {"y", m.y},
                        {"width", m.width},
                        {"height", m.height},
                        {"scale", m.scale}});
      }
      return {{"ok", true}, {"value", list}};
    }
    if (op == "set_item") {
      // Without a "menu" the application menu is meant. An unknown menu and an unknown item give
      // the same error.
      auto menu = menu_named(request.value("menu", "app"));
      auto item = menu ? menu->item(request.at("item").get<std::string>()) : nullptr;
      if (!item) return {{"ok", false}, {"error", "no such item"}};
      // Only the properties named in the request change, so an item can be disabled without
      // touching its check mark.
      if (request.contains("enabled")) item->set_enabled(request["enabled"]);
      if (request.contains("checked")) item->set_checked(request["checked"]);
      return {{"ok", true}};
    }
    if (op == "paths") {
      json paths;
      auto put = [&paths](const char* name, const Result<std::filesystem::path>& path) {
        // A folder that cannot be found becomes null, so one failure does not hide the other
        // answers.
        paths[name] = path ? json(path.value().string()) : json(nullptr);
      };
      put("config_dir", app.config_dir());
      put("local_data_dir", app.local_data_dir());
      put("log_dir", app.log_dir());
      put("data_home", app.data_home());
      put("desktop_dir", app.desktop_dir());
      put("executable_dir", app.executable_dir());
      put("resource_dir", app.resource_dir());
      return {{"ok", true}, {"value", paths}};
    }
    if (op == "show_message") {
      app.show_message(request.at("text").get<std::string>(), DialogKind::info);
      return {{"ok", true}};
    }
    if (op == "ask") {
      return {{"ok", true},
              {"value", app.ask(request.at("text").get<std::string>(), DialogKind::warning,
                                request.at("first").get<std::string>(),
                                request.at("second").get<std::string>())}};
    }
    if (op == "choose_save_path") {
      auto chosen = app.choose_save_path(request.at("name").get<std::string>());
      return {{"ok", true}, {"value", chosen ? json(*chosen) : json(nullptr)}};
    }
    if (op == "ask_on_loop") {
      // Asking on the loop thread must not wait for itself.
      auto answer = std::make_shared<std::atomic<int>>(-1);
      // The shared value starts at -1 for no answer yet and becomes 0 or 1 on the loop thread,
      // while this thread looks at it every 10 ms.
      app.dispatch([&app, answer] {
        *answer = app.ask("never shown", DialogKind::info, "Yes", "No") ? 1 : 0;
      });
      while (*answer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return {{"ok", true}, {"value", *answer == 1}};
    }
    if (op == "register_shortcut")
      return reply(app.register_shortcut(Shortcut{request.at("key"), 0}));
    if (op == "unregister_shortcut")
      return reply(app.unregister_shortcut(Shortcut{request.at("key"), 0}));
    if (op == "emit") {
      app.emit(request.at("name").get<std::string>(), request.at("payload").get<std::string>());
      return {{"ok", true}};
    }
    // A round trip through the loop (the address may be answered without one).
    if (op == "sync") return reply(app.is_focused(label));
    if (op == "finish_exit") {
      // The promise keeps its value, so this may come before the exit hook starts to wait. It can
      // be set once: a second "finish_exit" would make set_value throw.
      exit_finished.set_value();
      return {{"ok", true}};
    }
    if (op == "release_instance") {
      app.release_single_instance();
      return {{"ok", true}};
    }
    if (op == "probe") {
      auto seen = std::make_shared<std::promise<json>>();
      auto future = seen->get_future();
      // GTK widgets may be touched only on the loop thread, so the probe runs there and the
      // promise carries its JSON back.
      app.dispatch([seen] { seen->set_value(probe_windows()); });
      return {{"ok", true}, {"value", future.get()}};
    }
    return {{"ok", false}, {"error", "unknown op " + op}};
  }

  // Operations that wait for a person run on threads of their own, so the
  // test can answer them while sending more operations.
  static bool waits_for_person(const std::string& op) {
    // The last two wait for no person, but they block until their result is there and would hold
    // up the operations behind them.
    return op == "show_message" || op == "ask" || op == "choose_save_path" || op == "ask_about" ||
           op == "fetch" || op == "dispatch_after";
  }

  // Reads operations until standard input ends. Those outside waits_for_person are finished here
  // one after another, so their replies keep the order of the requests; the others may reply in
  // any order and are matched by "id".
  void read_operations(Application& app) {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      // With exceptions turned off, bad JSON gives a discarded value, which is no object, so the
      // line is skipped without a reply.
      json request = json::parse(line, nullptr, false);
      if (!request.is_object()) continue;
      // Counted before the work starts and taken back only after the reply is written; main waits
      // for zero before it returns.
      ++in_flight;
      // The request is captured by copy, because the loop goes on to the next line while a
      // detached thread still uses this one.
      auto answer = [this, &app, request] {
        json outcome = perform(app, request);
        outcome["reply"] = request.value("id", 0);
        write_line(outcome);
        --in_flight;
      };
      if (waits_for_person(request.value("op", ""))) {
        std::thread(answer).detach();
      } else {
        answer();
      }
    }
  }
};

}  // namespace

// Builds the hooks from the JSON in the first argument, runs the runtime until it ends and returns
// its status, or 2 when the argument is missing. Most hooks report what they were called with and
// then give the answer the config asks for.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: orlo-e2e-harness '<config json>'\n", stderr);
    return 2;
  }
  auto* harness = new Harness;  // lives until the process ends, like the threads using it
  harness->config = json::parse(argv[1]);
  const json& config = harness->config;
  harness->pages = load_pages(config.value("pages", ""));

  AppHooks hooks;
  hooks.identity = {config.value("product", "Orlo Harness"),
                    config.value("identifier", "app.orlo.harness"), "2.0.0", "orlo-e2e-harness"};
  // With "core_pages", the application's own page table answers, and the
  // test's pages live below "/__e2e/".
  PageSource core_pages;
  // Stays an empty function otherwise, which the page hook tests to choose between the two tables.
  if (config.value("core_pages", false)) core_pages = shell_core::manifest::page_source();
  hooks.pages = [harness, core_pages](std::string_view path) -> std::optional<BuiltinPage> {
    // Reported before the lookup, so requests for pages that do not exist are seen too.
    observe("page", {{"path", path}});
    if (core_pages) {
      // Written without the closing slash, so that what remains still starts with one:
      // "/__e2e/a.html" becomes "/a.html", a key as load_pages makes it.
      constexpr std::string_view test_prefix = "/__e2e";
      if (!path.starts_with(test_prefix)) return core_pages(path);
      path.remove_prefix(test_prefix.size());
    }
    // The map compares plain strings, so the view has to be copied into one for the lookup.
    auto found = harness->pages.find(std::string(path));
    if (found == harness->pages.end()) return std::nullopt;
    return BuiltinPage{found->second.first, found->second.second};
  };
  hooks.commands = [](Application&, std::string_view name,
                      std::string_view args_json) -> CommandReply {
    json args = json::parse(args_json, nullptr, false);
    observe("command", {{"name", name}, {"args", args}, {"args_text", args_json}});
    if (name == "fail") return {false, args.value("message", "failed")};
    // Returns the text as received, not the parsed value written out again, so spacing and key
    // order survive the round trip.
    if (name == "echo" || name == "report") return {true, std::string(args_json)};
    return {false, "unknown command " + std::string(name)};
  };
  hooks.setup = [harness](Application& app) -> Result<void> {
    // Reported before this hook creates any window, so has_main tells whether one was there ahead
    // of it.
    observe("setup", {{"has_main", app.has_window("main")}});
    const json& settings = harness->config;
    // Returned before the menu, the windows and the reader thread are made, so no operation is
    // read after such a failure.
    if (settings.contains("setup_error")) return Error{settings["setup_error"]};
    if (settings.contains("app_menu")) {
      auto menu = app.create_menu(menu_items(settings["app_menu"]));
      if (!menu) return menu.error();
      {
        std::lock_guard lock(harness->menus_mutex);
        // "app" is the name set_item falls back to when a request gives no menu.
        harness->menus["app"] = menu.value();
      }
      if (auto installed = app.set_application_menu(menu.value()); !installed) return installed;
    }
    for (const auto& spec : settings.value("windows", json::array())) {
      // The first window that cannot be created ends setup with its error, and the ones after it
      // are not tried.
      if (auto created = app.create_window(harness->window_options(app, spec)); !created)
        return created;
    }
    // A refused key is reported and setup goes on, so a test can see the outcome for each key in
    // one run.
    for (const auto& key : settings.value("grab_at_setup", json::array())) {
      auto grabbed = app.register_shortcut(Shortcut{key, 0});
      observe("grab", {{"key", key}, {"ok", grabbed.ok()}});
    }
    // Started last, so the first operation already finds the menu and the windows that setup made.
    std::thread([harness, &app] { harness->read_operations(app); }).detach();
    return success();
  };
  hooks.menu_event = [](Application&, const std::string& id) { observe("menu", {{"id", id}}); };
  hooks.second_instance = [](Application&) { observe("second_instance"); };
  hooks.exit = [harness](Application& app) {
    // Operations from other threads now fail instead of waiting.
    std::string outcome;
    // Made from a thread of its own, as the call of another thread is what is being observed. The
    // join lets outcome be captured by reference, and it also means that a call that waited
    // instead of failing would hold up the exit here.
    std::thread([&app, &outcome] {
      auto url = app.current_url("main");
      outcome = url ? "answered" : url.error().message;
    }).join();
    observe("exit", {{"late_call", outcome}});
    // The reader thread is detached and still takes operations at this point, which is how
    // "finish_exit" can arrive.
    if (harness->config.value("hold_exit", false)) harness->exit_finished.get_future().wait();
  };
  // Without "shortcuts" the hook stays empty, so the runtime can also be run with no shortcut
  // listener.
  if (config.value("shortcuts", false)) {
    hooks.shortcut = [](Application&, const Shortcut& shortcut, KeyState state) {
      observe("shortcut", {{"key", shortcut.key}, {"pressed", state == KeyState::pressed}});
    };
  }
  GtkRuntime runtime;
  const int status = runtime.run(std::move(hooks));
  // Gives replies still under way at most 200 rounds of 10 ms, about two seconds. An operation
  // blocked for longer, such as an unanswered question, is given up so that the process can end.
  for (int waited = 0; harness->in_flight > 0 && waited < 200; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  observe("ended", {{"status", status}});
  return status;
}

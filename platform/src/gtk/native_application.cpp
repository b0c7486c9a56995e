/*
 * Carries requests for windows, dialogs, shortcuts and timers from the calling thread to the GTK
 * loop. LoopDispatcher is the gate: calls that need an answer wait for it, others are posted, and
 * a few window queries are answered on other threads from facts_, a copy of window state that
 * note_window_state keeps up to date. Windows live in windows_ by label; a destroyed one moves to
 * retired_windows_ and is dropped on a later turn. end_loop belongs after the loop has finished,
 * since it drops what the idle callback no longer can.
 */
#include "native_application.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <utility>

#include "command_bridge.hpp"
#include "dialogs.hpp"
#include "page_scheme.hpp"
#include "paths.hpp"

namespace shell_platform::gtk {
namespace {

constexpr const char* kShowsNoPage = "the window shows no page";

std::string no_window_error(std::string_view label) {
  return "no window labelled " + std::string(label);
}

}  // namespace

NativeApplication::NativeApplication(GtkApplication* application, const AppHooks& hooks,
                                     PageSandbox sandbox)
    : application_(application),
      hooks_(hooks),
      loop_(std::make_shared<LoopDispatcher>()),
      menu_listener_(std::make_shared<const MenuChoiceListener>([this](const std::string& id) {
        if (hooks_.menu_event) hooks_.menu_event(*this, id);
      })),
      commands_([this](std::string_view name, std::string_view args_json) -> CommandReply {
        if (!hooks_.commands) return {false, "unknown command " + std::string(name)};
        return hooks_.commands(*this, name, args_json);
      }),
      engine_(
          &hooks_.pages, [this](WebKitWebView* view) { return download_handler_of(view); },
          std::move(sandbox)),
      shortcuts_([this](const Shortcut& shortcut, KeyState state) {
        if (hooks_.shortcut) hooks_.shortcut(*this, shortcut, state);
      }) {}

void NativeApplication::end_loop() {
  // Ended first, then the retired windows go at once, because their idle source gets no further
  // turn.
  loop_->end();
  drop_retired_windows();
}

void NativeApplication::release_single_instance() {
  if (release_instance_) release_instance_();
}

// ---------------------------------------------------------------------------
// Folders: the GLib lookups are safe from any thread.

Result<std::filesystem::path> NativeApplication::config_dir() {
  return user_config_folder(hooks_.identity.identifier);
}

Result<std::filesystem::path> NativeApplication::local_data_dir() {
  return user_data_folder(hooks_.identity.identifier);
}

Result<std::filesystem::path> NativeApplication::log_dir() {
  auto folder = local_data_dir();
  if (!folder) return folder;
  return folder.value() / "logs";
}

Result<std::filesystem::path> NativeApplication::data_home() {
  return user_data_root();
}
Result<std::filesystem::path> NativeApplication::desktop_dir() {
  return desktop_folder();
}
Result<std::filesystem::path> NativeApplication::executable_dir() {
  return executable_folder();
}
Result<std::filesystem::path> NativeApplication::resource_dir() {
  return executable_folder();
}

std::string NativeApplication::page_url(std::string_view path) const {
  return page_address(path);
}

// ---------------------------------------------------------------------------
// Windows

BrowserWindow* NativeApplication::find_window(std::string_view label) {
  // The pointer is borrowed from the map: use it on the loop thread and do not keep it past the
  // current task, since a closed window is dropped soon after.
  auto found = windows_.find(label);
  return found != windows_.end() ? found->second.get() : nullptr;
}

void NativeApplication::note_window_state(const std::string& label) {
  BrowserWindow* window = find_window(label);
  if (window == nullptr) {
    facts_.erase(label);
    return;
  }
  facts_.set(label, {.url = window->url(), .fullscreen = window->is_fullscreen()});
}

bool NativeApplication::answers_from_facts() const {
  // On the loop thread the window itself can be asked, so the copy serves only other threads,
  // which then need not wait for the loop.
  return !loop_->on_loop_thread() && loop_->settled();
}

const DownloadHandler* NativeApplication::download_handler_of(WebKitWebView* view) {
  for (const auto& [label, window] : windows_) {
    if (window->view() == view) return &window->download_handler();
  }
  return nullptr;
}

template <class T>
Result<T> NativeApplication::with_window(
    std::string_view label, const std::function<Result<T>(BrowserWindow&)>& operation) {
  // The label is looked up inside the task because windows_ is changed on the loop thread.
  // Capturing by reference works since call waits for the result before this frame ends.
  return loop_->call<T>([&]() -> Result<T> {
    BrowserWindow* window = find_window(label);
    if (window == nullptr) return Error{no_window_error(label)};
    return operation(*window);
  });
}

Result<void> NativeApplication::create_window(const WindowOptions& options) {
  return loop_->call<void>([&]() -> Result<void> {
    if (windows_.contains(options.label)) {
      return Error{"a window labelled " + options.label + " exists already"};
    }
    std::shared_ptr<NativeMenu> menu = application_menu_;
    MenuSource source = MenuSource::application;
    if (options.menu) {
      menu = std::dynamic_pointer_cast<NativeMenu>(options.menu);
      if (!menu) return Error{"the window's menu was not made by this application"};
      source = MenuSource::own;
    }
    const WindowContext context{application_, &engine_, &commands_, &shortcuts_,
                                hooks_.identity.product_name};
    const std::string label = options.label;
    auto [placed, _] = windows_.emplace(
        label, std::make_unique<BrowserWindow>(context, options, std::move(menu), source,
                                               [this, label] { retire_window(label); }));
    placed->second->on_state_change([this, label] { note_window_state(label); });
    // The first entry is written directly, so another thread finds the window as soon as
    // create_window returns, before any state change is reported.
    note_window_state(label);
    return success();
  });
}

// Called from the window's "destroy" signal, after which GTK destroys the
// window's children, whose handlers may refer to the window object: the label
// is free at once, the object goes on the loop's next turn (or when the loop
// ends, should that come first).
void NativeApplication::retire_window(const std::string& label) {
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  retired_windows_.push_back(std::move(found->second));
  windows_.erase(found);
  facts_.erase(label);
  // One idle source serves all windows retired before it runs: three closed in one turn are
  // dropped together.
  if (drop_retired_source_ == 0) {
    drop_retired_source_ = g_idle_add(&NativeApplication::on_drop_retired_windows, this);
  }
}

int NativeApplication::on_drop_retired_windows(void* self_pointer) {
  auto* self = static_cast<NativeApplication*>(self_pointer);
  // Cleared before the call, or drop_retired_windows would remove the very source that is running;
  // the return value ends it.
  self->drop_retired_source_ = 0;
  self->drop_retired_windows();
  return G_SOURCE_REMOVE;
}

void NativeApplication::drop_retired_windows() {
  // The idle callback has already cleared the id, so this is for end_loop: a source still pending
  // must not fire later with this pointer.
  if (drop_retired_source_ != 0) {
    g_source_remove(drop_retired_source_);
    drop_retired_source_ = 0;
  }
  // The member is emptied before the windows are destroyed at the end of this scope, so a window
  // retired meanwhile goes into a fresh list.
  auto retired = std::exchange(retired_windows_, {});
}

bool NativeApplication::has_window(std::string_view label) {
  if (answers_from_facts()) return facts_.find(label).has_value();
  return loop_->call<bool>([&]() -> Result<bool> { return find_window(label) != nullptr; })
      .value_or(false);
}

Result<void> NativeApplication::close_window(std::string_view label) {
  return with_window<void>(label, [](BrowserWindow& window) -> Result<void> {
    window.close();
    return success();
  });
}

void NativeApplication::close_all_windows() {
  loop_->run_or_post([this] {
    // Each window leaves the map as it is destroyed.
    std::vector<std::string> labels;
    // Closing may erase entries from windows_, which would break a loop over the map itself. The
    // labels are copied first and each is looked up again, as an earlier close may have taken that
    // window too.
    for (const auto& [label, window] : windows_) labels.push_back(label);
    for (const auto& label : labels) {
      if (BrowserWindow* window = find_window(label)) window->close();
    }
  });
}

Result<void> NativeApplication::focus(std::string_view label) {
  return with_window<void>(label, [](BrowserWindow& window) -> Result<void> {
    window.focus();
    return success();
  });
}

Result<bool> NativeApplication::is_focused(std::string_view label) {
  return with_window<bool>(
      label, [](BrowserWindow& window) -> Result<bool> { return window.is_focused(); });
}

Result<void> NativeApplication::set_fullscreen(std::string_view label, bool fullscreen) {
  return with_window<void>(label, [fullscreen](BrowserWindow& window) -> Result<void> {
    window.set_fullscreen(fullscreen);
    return success();
  });
}

Result<bool> NativeApplication::is_fullscreen(std::string_view label) {
  if (answers_from_facts()) {
    auto facts = facts_.find(label);
    if (!facts) return Error{no_window_error(label)};
    return facts->fullscreen;
  }
  return with_window<bool>(
      label, [](BrowserWindow& window) -> Result<bool> { return window.is_fullscreen(); });
}

Result<void> NativeApplication::set_menu_visible(std::string_view label, bool visible) {
  return with_window<void>(label, [visible](BrowserWindow& window) -> Result<void> {
    window.set_menu_visible(visible);
    return success();
  });
}

Result<void> NativeApplication::remove_menu(std::string_view label) {
  return with_window<void>(label, [](BrowserWindow& window) -> Result<void> {
    window.remove_menu();
    return success();
  });
}

Result<void> NativeApplication::navigate(std::string_view label, std::string_view url) {
  return with_window<void>(label, [url](BrowserWindow& window) -> Result<void> {
    window.navigate(std::string(url));
    return success();
  });
}

Result<void> NativeApplication::evaluate_script(std::string_view label, std::string_view script) {
  return with_window<void>(label, [script](BrowserWindow& window) -> Result<void> {
    // The script is handed over with no world name, where emit names kBridgeWorld. Success means
    // it was passed on, not that it ran without error.
    window.evaluate(std::string(script), nullptr);
    return success();
  });
}

Result<std::string> NativeApplication::current_url(std::string_view label) {
  if (answers_from_facts()) {
    auto facts = facts_.find(label);
    if (!facts) return Error{no_window_error(label)};
    if (!facts->url) return Error{kShowsNoPage};
    return *facts->url;
  }
  return with_window<std::string>(label, [](BrowserWindow& window) -> Result<std::string> {
    auto url = window.url();
    if (!url) return Error{kShowsNoPage};
    return *url;
  });
}

Result<void> NativeApplication::restart_page(std::string_view label) {
  return with_window<void>(label, [](BrowserWindow& window) -> Result<void> {
    window.restart_page();
    return success();
  });
}

Result<std::vector<Monitor>> NativeApplication::monitors(std::string_view label) {
  return with_window<std::vector<Monitor>>(
      label,
      [](BrowserWindow& window) -> Result<std::vector<Monitor>> { return window.monitors(); });
}

// ---------------------------------------------------------------------------
// Menus

Result<std::shared_ptr<Menu>> NativeApplication::create_menu(
    const std::vector<MenuItemSpec>& items) {
  if (loop_->ended()) return Error{kLoopEnded};
  return std::shared_ptr<Menu>(std::make_shared<NativeMenu>(items, loop_, menu_listener_));
}

Result<void> NativeApplication::set_application_menu(std::shared_ptr<Menu> menu) {
  auto native = std::dynamic_pointer_cast<NativeMenu>(menu);
  if (!native) return Error{"the menu was not made by this application"};
  return loop_->call<void>([&]() -> Result<void> {
    // Kept for windows created later, which take it unless they bring their own; the open ones are
    // told right away.
    application_menu_ = native;
    for (auto& [label, window] : windows_) window->show_application_menu(native);
    return success();
  });
}

// ---------------------------------------------------------------------------
// Dialogs

GtkWindow* NativeApplication::dialog_parent() {
  return gtk_application_get_active_window(application_);
}

// Opens a dialog on the loop thread and blocks the calling worker until its answer arrives. The
// fallback in unanswered is returned when called on the loop thread or when the loop ends first.
template <class T>
T NativeApplication::await_dialog(T unanswered,
                                  const std::function<void(std::function<void(T)>)>& open) {
  if (loop_->on_loop_thread()) {
    // The loop would wait on itself.
    std::fputs("a dialog was asked for on the event loop thread\n", stderr);
    assert(!"dialogs are shown from worker threads only");
    return unanswered;
  }
  auto answer = std::make_shared<Rendezvous<T>>();
  // Registered before the post, so that a loop ending before the dialog is opened or answered
  // still wakes the worker. The weak pointer keeps the registration from holding on to the answer.
  const auto unanswered_at_end = loop_->at_end([weak = std::weak_ptr(answer), unanswered] {
    if (auto pending = weak.lock()) pending->deliver(unanswered);
  });
  // Both are captured by value: when the fallback arrives first, this function returns while the
  // posted task or the open dialog may still use them.
  loop_->post([answer, open] { open([answer](T value) { answer->deliver(std::move(value)); }); });
  return answer->wait();
}

void NativeApplication::show_message(std::string_view text, DialogKind kind) {
  const std::string message(text);
  (void)await_dialog<bool>(false, [this, message, kind](std::function<void(bool)> done) {
    open_message_dialog(dialog_parent(), hooks_.identity.product_name, message, kind, {"OK"},
                        [done](std::optional<std::size_t>) { done(true); });
  });
}

bool NativeApplication::ask(std::string_view text, DialogKind kind, std::string_view first_button,
                            std::string_view second_button) {
  const std::string message(text);
  const std::vector<std::string> buttons{std::string(first_button), std::string(second_button)};
  return await_dialog<bool>(false, [this, message, kind, buttons](std::function<void(bool)> done) {
    // Only the first button counts as yes: index 0 gives true, index 1 gives false, and an empty
    // optional, which never equals 0, gives false.
    open_message_dialog(dialog_parent(), hooks_.identity.product_name, message, kind, buttons,
                        [done](std::optional<std::size_t> button) { done(button == 0u); });
  });
}

// Asks a question over one window that can be taken back through withdraw. The worker waits in
// await_dialog while the opening, the answer and the withdrawal meet on the loop thread, where the
// fields of asked are read and written without a lock.
Reply NativeApplication::ask_about(std::string_view label, std::string_view text, DialogKind kind,
                                   std::string_view first_button, std::string_view second_button,
                                   std::stop_token withdraw) {
  // The open question, on the loop thread; withdrawn before it opened, it
  // never opens.
  struct Asked {
    GtkWidget* dialog = nullptr;
    bool withdrawn = false;
  };
  auto asked = std::make_shared<Asked>();
  const std::string window(label);
  const std::string message(text);
  const std::vector<std::string> buttons{std::string(first_button), std::string(second_button)};
  auto open = [this, asked, window, message, kind, buttons](std::function<void(Reply)> done) {
    if (asked->withdrawn) {
      done(Reply::none);
      return;
    }
    // Looked up only now, since the window may have closed while the task was queued; the active
    // window then takes its place.
    BrowserWindow* over = find_window(window);
    GtkWindow* parent = over != nullptr ? over->window() : dialog_parent();
    asked->dialog = open_message_dialog(
        parent, hooks_.identity.product_name, message, kind, buttons,
        [asked, done](std::optional<std::size_t> button) {
          // A withdrawal that comes after the answer must not destroy a dialog that is gone.
          asked->dialog = nullptr;
          done(!button ? Reply::none : *button == 0 ? Reply::first : Reply::second);
        });
  };
  // The callback runs on the thread that requests the stop, or right here if that has happened
  // already, so it moves the work to the loop. Its destructor unregisters it when this function
  // returns.
  const std::stop_callback withdrawal(withdraw, [loop = loop_, asked] {
    loop->run_or_post([asked] {
      // The flag covers a withdrawal that overtakes the posted open, which then answers none.
      asked->withdrawn = true;
      if (asked->dialog != nullptr) gtk_widget_destroy(asked->dialog);
    });
  });
  if (withdraw.stop_requested()) return Reply::none;
  return await_dialog<Reply>(Reply::none, open);
}

std::optional<std::string> NativeApplication::choose_save_path(std::string_view suggested_name) {
  using Answer = std::optional<std::string>;
  const std::string suggested(suggested_name);
  return await_dialog<Answer>(std::nullopt, [this, suggested](std::function<void(Answer)> done) {
    open_save_dialog(dialog_parent(), hooks_.identity.product_name, suggested, std::move(done));
  });
}

// ---------------------------------------------------------------------------
// Shortcuts, events, dispatch

Result<void> NativeApplication::register_shortcut(const Shortcut& shortcut) {
  // On the loop thread the caller learns whether the grab worked. From another thread success
  // means only that the request was queued, and the outcome of add is dropped.
  if (loop_->on_loop_thread()) return shortcuts_.add(shortcut);
  if (loop_->ended()) return Error{kLoopEnded};
  loop_->post([this, shortcut] { (void)shortcuts_.add(shortcut); });
  return success();
}

Result<void> NativeApplication::unregister_shortcut(const Shortcut& shortcut) {
  if (loop_->on_loop_thread()) return shortcuts_.remove(shortcut);
  if (loop_->ended()) return Error{kLoopEnded};
  loop_->post([this, shortcut] { (void)shortcuts_.remove(shortcut); });
  return success();
}

void NativeApplication::emit(std::string_view event, std::string_view json_payload) {
  loop_->run_or_post([this, script = event_delivery_script(event, json_payload)] {
    for (auto& [label, window] : windows_) {
      auto url = window->url();
      // Windows without a page, or showing one that is not the application's own, are not sent the
      // event.
      if (url && is_own_page(*url)) window->evaluate(script, kBridgeWorld);
    }
  });
}

void NativeApplication::dispatch(std::function<void()> task) {
  loop_->post(std::move(task));
}

void NativeApplication::dispatch_after(std::chrono::milliseconds delay,
                                       std::function<void()> task) {
  loop_->run_or_post([delay, task = std::move(task)]() mutable {
    // GLib keeps only a raw pointer, so the task moves to the heap and the timeout owns it: the
    // destroy notify deletes it after its single run, or without a run if the source is removed
    // first.
    auto* held = new std::function<void()>(std::move(task));
    // A negative delay is raised to 0; cast as it is, -5 would become 4294967291 milliseconds,
    // almost 50 days.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<unsigned>(std::max<std::int64_t>(delay.count(), 0)),
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  });
}

void NativeApplication::fetch(std::string_view url, std::chrono::milliseconds limit,
                              std::function<void(std::optional<HttpAnswer>)> done) {
  // The url is only a view, so the address is copied for a task that may run after the caller has
  // returned.
  loop_->run_or_post([this, address = std::string(url), limit, done = std::move(done)]() mutable {
    fetcher_.fetch(address, limit, std::move(done));
  });
}

namespace {

// One use of the GTK application: its loop runs while any is held, as it
// does while a window is open.
class ApplicationHold final : public LoopHold {
 public:
  ApplicationHold(std::shared_ptr<LoopDispatcher> loop, GtkApplication* application)
      : loop_(std::move(loop)), application_(application) {}
  // The task captures the application pointer and not this, because the hold may be freed before
  // the task runs.
  ~ApplicationHold() override {
    // Once the loop has ended there is nothing left to let go.
    loop_->run_or_post(
        [application = application_] { g_application_release(G_APPLICATION(application)); });
  }

 private:
  std::shared_ptr<LoopDispatcher> loop_;
  GtkApplication* application_;
};

}  // namespace

std::unique_ptr<LoopHold> NativeApplication::keep_running() {
  // The hold is taken before the object exists, so each ApplicationHold made here stands for one
  // g_application_hold that its destructor gives back. When the call fails, null is returned and
  // there is nothing to release.
  const auto held = loop_->call<void>([this]() -> Result<void> {
    g_application_hold(G_APPLICATION(application_));
    return success();
  });
  if (!held) return nullptr;
  return std::make_unique<ApplicationHold>(loop_, application_);
}

}  // namespace shell_platform::gtk

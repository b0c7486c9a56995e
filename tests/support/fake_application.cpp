/*
 * Keeps windows, dialogs, timers and fetches in memory behind one mutex and answers the platform's
 * calls from that state. Calls on a labelled window first pass a gate that the test can close, and
 * then find, read or change the window. Dispatched tasks, delayed tasks and fetch callbacks are
 * queued, and run on the thread that calls run_dispatched, advance or finish_fetch, with the mutex
 * released. One condition variable announces dialogs; the other announces log entries, gate
 * changes, dispatched tasks and withdrawn questions. Scripted answers and failure switches must be
 * set before the call that is to meet them.
 */
#include "fake_application.hpp"

#include <algorithm>
#include <chrono>

namespace orlo_test {

using shell_platform::Error;
using shell_platform::Result;

// ---------------------------------------------------------------------------
// Menus

void FakeMenuItem::set_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  spec_.enabled = enabled;
  // Counts calls, not differences: setting the value the item already has still adds one.
  ++changes_;
}

void FakeMenuItem::set_checked(bool checked) {
  std::lock_guard lock(mutex_);
  spec_.checked = checked;
  ++changes_;
}

shell_platform::MenuItemSpec FakeMenuItem::spec() const {
  std::lock_guard lock(mutex_);
  return spec_;
}

int FakeMenuItem::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

FakeMenu::FakeMenu(const std::vector<shell_platform::MenuItemSpec>& specs) {
  for (const auto& spec : specs) items_.push_back(std::make_shared<FakeMenuItem>(spec));
}

std::shared_ptr<shell_platform::MenuItem> FakeMenu::item(std::string_view id) const {
  // A linear search in the order of the specs, so of two items with the same id the first is
  // found.
  for (const auto& item : items_) {
    if (item->id() == id) return item;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Application

FakeApplication::FakeApplication(std::filesystem::path root, shell_platform::AppIdentity identity)
    : root_(std::move(root)), identity_(std::move(identity)) {}

// Callers must hold mutex_ already. It is not recursive, so locking it here would deadlock them.
// The notification lets wait_for_log look at the log again.
void FakeApplication::record(std::string entry) {
  log_.push_back(std::move(entry));
  changed_.notify_all();
}

// Takes the caller's lock because the wait has to release mutex_: otherwise neither
// release_window_calls nor the observers could get in while a call is stuck. State may change
// during that wait, so callers must look up windows after the gate, not before it.
void FakeApplication::pass_gate(std::unique_lock<std::mutex>& lock) {
  if (!holding_) return;
  // Raised before the notification, so that a thread in wait_for_held_calls sees the new count
  // when it wakes.
  ++held_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !holding_; });
  --held_;
}

Result<std::filesystem::path> FakeApplication::folder(std::string_view which,
                                                      const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  // The name is compared, not the path, so two folders with the same path can still fail
  // separately.
  if (std::find(failing_paths_.begin(), failing_paths_.end(), which) != failing_paths_.end()) {
    return Error{"unknown path"};
  }
  return path;
}

Result<std::filesystem::path> FakeApplication::config_dir() {
  return folder("config", root_ / "config" / identity_.identifier);
}
Result<std::filesystem::path> FakeApplication::local_data_dir() {
  return folder("data", root_ / "data" / identity_.identifier);
}
Result<std::filesystem::path> FakeApplication::log_dir() {
  // Lies inside the local data folder, yet failing "data" leaves this one working, since it
  // answers to "log".
  return folder("log", root_ / "data" / identity_.identifier / "logs");
}
Result<std::filesystem::path> FakeApplication::data_home() {
  return folder("data_home", root_ / "data");
}
Result<std::filesystem::path> FakeApplication::desktop_dir() {
  return folder("desktop", root_ / "desktop");
}
Result<std::filesystem::path> FakeApplication::executable_dir() {
  return folder("executable", root_ / "exe");
}
Result<std::filesystem::path> FakeApplication::resource_dir() {
  // The same path as executable_dir, under its own failure name.
  return folder("resource", root_ / "exe");
}

std::string FakeApplication::page_url(std::string_view path) const {
  return "orlo://app/" + std::string(path);
}

Result<void> FakeApplication::create_window(const shell_platform::WindowOptions& options) {
  std::unique_lock lock(mutex_);
  pass_gate(lock);
  // Checked after the gate, so a switch set while the call is held still applies to it. A refused
  // creation leaves no log entry.
  if (fail_creation_) return Error{"window creation failed"};
  if (windows_.contains(options.label)) return Error{"a window with this label already exists"};
  FakeWindow window;
  window.options = options;
  window.url = options.url;
  windows_.emplace(options.label, std::move(window));
  record("create " + options.label);
  return {};
}

// Has no way to report an error, so fail_window_queries does not change its answer.
bool FakeApplication::has_window(std::string_view label) {
  std::unique_lock lock(mutex_);
  pass_gate(lock);
  return windows_.contains(label);
}

// Declares lock, found and window directly in the calling method and may return from it, so it
// can't be wrapped in a block of its own. The mutex thus stays held until that method returns,
// which keeps the window reference valid. The query switch is tested before the lookup: with it
// on, an unknown label also gives "window query failed".
#define FAKE_FIND_WINDOW(label)                                  \
  std::unique_lock lock(mutex_);                                 \
  pass_gate(lock);                                               \
  if (fail_queries_) return Error{"window query failed"};        \
  auto found = windows_.find(label);                             \
  if (found == windows_.end()) return Error{"window not found"}; \
  FakeWindow& window = found->second

// Does its own lookup instead of using the macro, so a window can still be closed while window
// queries are set to fail.
Result<void> FakeApplication::close_window(std::string_view label) {
  std::unique_lock lock(mutex_);
  pass_gate(lock);
  auto found = windows_.find(label);
  if (found == windows_.end()) return Error{"window not found"};
  windows_.erase(found);
  record("close " + std::string(label));
  return {};
}

void FakeApplication::close_all_windows() {
  std::unique_lock lock(mutex_);
  pass_gate(lock);
  windows_.clear();
  record("close all windows");
}

Result<void> FakeApplication::focus(std::string_view label) {
  FAKE_FIND_WINDOW(label);
  // Clears the flag on all windows, the target included, before setting it there, so at most one
  // window is focused.
  for (auto& [name, other] : windows_) other.focused = false;
  window.focused = true;
  record("focus " + std::string(label));
  return {};
}

Result<bool> FakeApplication::is_focused(std::string_view label) {
  FAKE_FIND_WINDOW(label);
  return window.focused;
}

Result<void> FakeApplication::set_fullscreen(std::string_view label, bool fullscreen) {
  FAKE_FIND_WINDOW(label);
  window.fullscreen = fullscreen;
  record("fullscreen " + std::string(label) + (fullscreen ? " 1" : " 0"));
  return {};
}

Result<bool> FakeApplication::is_fullscreen(std::string_view label) {
  FAKE_FIND_WINDOW(label);
  // Comes on top of the general query switch, so a test can fail this one question while the other
  // window calls work.
  if (fail_fullscreen_) return Error{"window query failed"};
  return window.fullscreen;
}

Result<void> FakeApplication::set_menu_visible(std::string_view label, bool visible) {
  FAKE_FIND_WINDOW(label);
  window.menu_visible = visible;
  record("menu " + std::string(label) + (visible ? " shown" : " hidden"));
  return {};
}

Result<void> FakeApplication::remove_menu(std::string_view label) {
  FAKE_FIND_WINDOW(label);
  // Leaves menu_visible as it was; the two flags are independent.
  window.menu_removed = true;
  record("remove menu " + std::string(label));
  return {};
}

Result<void> FakeApplication::navigate(std::string_view label, std::string_view url) {
  FAKE_FIND_WINDOW(label);
  window.url = std::string(url);
  record("navigate " + std::string(label) + " " + std::string(url));
  return {};
}

Result<void> FakeApplication::evaluate_script(std::string_view label, std::string_view script) {
  FAKE_FIND_WINDOW(label);
  // Scripts go to the window's own list and not to the log, so wait_for_log can't wait for them.
  window.scripts.emplace_back(script);
  return {};
}

Result<std::string> FakeApplication::current_url(std::string_view label) {
  FAKE_FIND_WINDOW(label);
  return window.url;
}

Result<void> FakeApplication::restart_page(std::string_view label) {
  FAKE_FIND_WINDOW(label);
  (void)window;
  record("restart " + std::string(label));
  return {};
}

Result<std::vector<shell_platform::Monitor>> FakeApplication::monitors(std::string_view label) {
  FAKE_FIND_WINDOW(label);
  (void)window;
  // One list serves all windows; the label must still name an existing one.
  return monitors_;
}

#undef FAKE_FIND_WINDOW

Result<std::shared_ptr<shell_platform::Menu>> FakeApplication::create_menu(
    const std::vector<shell_platform::MenuItemSpec>& items) {
  std::lock_guard lock(mutex_);
  if (fail_menus_) return Error{"menu creation failed"};
  return std::shared_ptr<shell_platform::Menu>(std::make_shared<FakeMenu>(items));
}

Result<void> FakeApplication::set_application_menu(std::shared_ptr<shell_platform::Menu> menu) {
  std::lock_guard lock(mutex_);
  if (fail_menus_) return Error{"menu creation failed"};
  // Becomes null when the menu is null or is not a FakeMenu; the call still logs and succeeds.
  app_menu_ = std::dynamic_pointer_cast<FakeMenu>(menu);
  record("application menu");
  return {};
}

void FakeApplication::show_message(std::string_view text, shell_platform::DialogKind kind) {
  std::lock_guard lock(mutex_);
  // The number of holds is copied now, so the entry keeps the value from the moment the dialog
  // appeared.
  dialogs_.push_back({std::string(text), kind, {}, {}, *holds_});
  record("message " + std::string(text));
  dialog_shown_.notify_all();
}

bool FakeApplication::ask(std::string_view text, shell_platform::DialogKind kind,
                          std::string_view first_button, std::string_view second_button) {
  std::lock_guard lock(mutex_);
  dialogs_.push_back(
      {std::string(text), kind, std::string(first_button), std::string(second_button), *holds_});
  record("ask " + std::string(text));
  dialog_shown_.notify_all();
  // With nothing queued the answer is false, which stands for the second button. The dialog has
  // been recorded by then.
  if (answers_.empty()) return false;
  const bool answer = answers_.front();
  answers_.pop_front();
  return answer;
}

shell_platform::Reply FakeApplication::ask_about(std::string_view label, std::string_view text,
                                                 shell_platform::DialogKind kind,
                                                 std::string_view first_button,
                                                 std::string_view second_button,
                                                 std::stop_token withdraw) {
  {
    // This lock must be gone before the stop callback is built: for a question already withdrawn
    // the callback runs inside its constructor and locks mutex_ itself.
    std::lock_guard lock(mutex_);
    dialogs_.push_back(
        {std::string(text), kind, std::string(first_button), std::string(second_button), *holds_});
    record("ask " + std::string(label) + ": " + std::string(text));
    dialog_shown_.notify_all();
    // A queued reply wins even when the question has been withdrawn already.
    if (!replies_.empty()) {
      const auto reply = replies_.front();
      replies_.pop_front();
      return reply;
    }
  }
  // Runs at once, on this thread, when the question was withdrawn already.
  const std::stop_callback wake(withdraw, [this] {
    // The stop flag is set without mutex_. Taking the mutex before notifying keeps the
    // notification from falling between the waiter's test of the flag and its sleep, where it
    // would be lost.
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  });
  // Declared after the callback, so it is released first. The callback's destructor waits for a
  // callback running on another thread, and that one may be waiting for this mutex.
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return withdraw.stop_requested(); });
  record("withdrawn " + std::string(label));
  return shell_platform::Reply::none;
}

std::optional<std::string> FakeApplication::choose_save_path(std::string_view suggested_name) {
  std::lock_guard lock(mutex_);
  // Save dialogs leave no entry in dialogs_; wait_for_dialogs counts them by the start of this log
  // line, so the two texts must match.
  record("save dialog " + std::string(suggested_name));
  dialog_shown_.notify_all();
  // An empty queue gives the same answer as a queued nullopt.
  if (save_paths_.empty()) return std::nullopt;
  auto answer = save_paths_.front();
  save_paths_.pop_front();
  return answer;
}

Result<void> FakeApplication::register_shortcut(const shell_platform::Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  if (fail_shortcuts_) return Error{"the key is taken"};
  // Registering the same shortcut twice keeps one entry, but both calls succeed and are logged.
  if (std::find(shortcuts_.begin(), shortcuts_.end(), shortcut) == shortcuts_.end()) {
    shortcuts_.push_back(shortcut);
  }
  record("register " + shortcut.key);
  return {};
}

Result<void> FakeApplication::unregister_shortcut(const shell_platform::Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  // Succeeds and logs even when the shortcut was not registered.
  std::erase(shortcuts_, shortcut);
  record("unregister " + shortcut.key);
  return {};
}

void FakeApplication::emit(std::string_view event, std::string_view json_payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(event, json_payload);
  record("emit " + std::string(event) + " " + std::string(json_payload));
}

shell_platform::PageSandbox FakeApplication::page_sandbox() const {
  std::lock_guard lock(mutex_);
  return page_sandbox_;
}

void FakeApplication::release_single_instance() {
  std::lock_guard lock(mutex_);
  record("release instance");
}

void FakeApplication::dispatch(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  dispatched_.push_back(std::move(task));
  // Wakes run_next_dispatched, which may be waiting on another thread.
  changed_.notify_all();
}

void FakeApplication::dispatch_after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  // The due time counts from the test's clock: at 100 ms, a delay of 50 ms gives 150 ms. The
  // running number settles ties between equal due times.
  delayed_.push_back({clock_ + delay, delayed_order_++, std::move(task)});
}

// The time limit is ignored: a fetch stays pending until the test finishes it.
void FakeApplication::fetch(std::string_view url, std::chrono::milliseconds,
                            std::function<void(std::optional<shell_platform::HttpAnswer>)> done) {
  std::lock_guard lock(mutex_);
  fetches_.push_back({std::string(url), std::move(done)});
  record("fetch " + std::string(url));
}

namespace {

// Counts itself in while it lives. It shares ownership of the counter, so it may outlive the
// application, and the counter is atomic, so mutex_ is not needed.
class FakeHold final : public shell_platform::LoopHold {
 public:
  explicit FakeHold(std::shared_ptr<std::atomic<int>> holds) : holds_(std::move(holds)) {
    ++*holds_;
  }
  ~FakeHold() override { --*holds_; }

 private:
  std::shared_ptr<std::atomic<int>> holds_;
};

}  // namespace

std::unique_ptr<shell_platform::LoopHold> FakeApplication::keep_running() {
  return std::make_unique<FakeHold>(holds_);
}

int FakeApplication::loop_holds() const {
  return *holds_;
}

bool FakeApplication::on_loop_thread() const {
  std::lock_guard lock(mutex_);
  return loop_thread_current_;
}

// ---------------------------------------------------------------------------
// Test controls and observations

void FakeApplication::hold_window_calls() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

void FakeApplication::release_window_calls() {
  std::lock_guard lock(mutex_);
  holding_ = false;
  changed_.notify_all();
}

std::size_t FakeApplication::held_calls() const {
  std::lock_guard lock(mutex_);
  return held_;
}

bool FakeApplication::wait_for_held_calls(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The count falls again as released calls get through, so this has to be asked while the gate is
  // closed.
  return changed_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

void FakeApplication::set_monitors(std::vector<shell_platform::Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakeApplication::fail_path(std::string_view which) {
  std::lock_guard lock(mutex_);
  // Must be spelled as the folder methods pass it; a name stays failing for the life of the
  // object.
  failing_paths_.emplace_back(which);
}

void FakeApplication::fail_window_queries(bool fail) {
  std::lock_guard lock(mutex_);
  fail_queries_ = fail;
}

void FakeApplication::fail_fullscreen_queries(bool fail) {
  std::lock_guard lock(mutex_);
  fail_fullscreen_ = fail;
}

void FakeApplication::fail_window_creation(bool fail) {
  std::lock_guard lock(mutex_);
  fail_creation_ = fail;
}

void FakeApplication::fail_menu_creation(bool fail) {
  std::lock_guard lock(mutex_);
  // Makes both create_menu and set_application_menu fail.
  fail_menus_ = fail;
}

void FakeApplication::fail_shortcut_registration(bool fail) {
  std::lock_guard lock(mutex_);
  fail_shortcuts_ = fail;
}

void FakeApplication::set_page_sandbox(shell_platform::PageSandbox sandbox) {
  std::lock_guard lock(mutex_);
  page_sandbox_ = std::move(sandbox);
}

void FakeApplication::queue_answer(bool first_button) {
  std::lock_guard lock(mutex_);
  answers_.push_back(first_button);
}

void FakeApplication::queue_reply(shell_platform::Reply reply) {
  std::lock_guard lock(mutex_);
  // Has to come before the question. A waiting ask_about does not look at this queue again, so a
  // reply queued later goes to the next question.
  replies_.push_back(reply);
}

void FakeApplication::queue_save_path(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  save_paths_.push_back(std::move(answer));
}

void FakeApplication::set_loop_thread_is_current(bool current) {
  std::lock_guard lock(mutex_);
  loop_thread_current_ = current;
}

std::vector<std::string> FakeApplication::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::optional<FakeWindow> FakeApplication::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  // A copy, so later calls on the window don't show in it.
  return found->second;
}

std::shared_ptr<FakeMenu> FakeApplication::application_menu() const {
  std::lock_guard lock(mutex_);
  return app_menu_;
}

std::vector<FakeDialog> FakeApplication::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::vector<shell_platform::Shortcut> FakeApplication::registered_shortcuts() const {
  std::lock_guard lock(mutex_);
  return shortcuts_;
}

std::vector<std::pair<std::string, std::string>> FakeApplication::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool FakeApplication::wait_for_dialogs(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return dialog_shown_.wait_for(lock, timeout, [&] {
    // The count runs from construction, not from this call: two entries in dialogs_ and one "save
    // dialog a.txt" in the log make three.
    return dialogs_.size() +
               static_cast<std::size_t>(std::count_if(
                   log_.begin(), log_.end(),
                   [](const std::string& entry) { return entry.starts_with("save dialog "); })) >=
           count;
  });
}

bool FakeApplication::wait_for_log(std::string_view entry, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Compares whole entries and includes old ones, so it returns at once when the same entry was
  // logged earlier.
  return changed_.wait_for(
      lock, timeout, [&] { return std::find(log_.begin(), log_.end(), entry) != log_.end(); });
}

void FakeApplication::run_dispatched() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    // Takes the whole queue and runs it unlocked, so tasks can call the application. What they
    // dispatch in turn waits for the next run.
    tasks.swap(dispatched_);
  }
  for (auto& task : tasks) task();
}

bool FakeApplication::run_next_dispatched(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return !dispatched_.empty(); })) return false;
  }
  // The block above has released the mutex, which run_dispatched takes itself. More than one task
  // may run here.
  run_dispatched();
  return true;
}

// For example, at clock 0 with tasks due at 10 and 30, advance(20) sets the clock to 10 and runs
// the first. If that task adds one with a delay of 5, it is due at 15 and runs too. The task due
// at 30 stays, and the clock ends at 20.
void FakeApplication::advance(std::chrono::milliseconds by) {
  std::chrono::milliseconds until;
  {
    std::lock_guard lock(mutex_);
    until = clock_ + by;
  }
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      // Searched anew on each pass, because the task just run may have added an earlier one.
      auto next =
          std::min_element(delayed_.begin(), delayed_.end(), [](const auto& a, const auto& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
          });
      if (next == delayed_.end() || next->due > until) {
        clock_ = until;
        break;
      }
      // Set before the task runs, so that a delay it asks for counts from its own due time and not
      // from the end of the step.
      clock_ = next->due;
      // Moved out before the erase, which destroys the entry, and run after the lock is released.
      task = std::move(next->task);
      delayed_.erase(next);
    }
    task();
    run_dispatched();
  }
  // Covers a step in which no timer was due, and tasks dispatched by the last run.
  run_dispatched();
}

std::chrono::milliseconds FakeApplication::clock() const {
  std::lock_guard lock(mutex_);
  return clock_;
}

std::vector<std::string> FakeApplication::pending_fetches() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> urls;
  for (const auto& fetch : fetches_) urls.push_back(fetch.url);
  return urls;
}

void FakeApplication::finish_fetch(std::optional<shell_platform::HttpAnswer> answer) {
  std::function<void(std::optional<shell_platform::HttpAnswer>)> done;
  {
    std::lock_guard lock(mutex_);
    if (fetches_.empty()) return;
    // The callback leaves the queue before it is called, and is called unlocked, so it may start
    // another fetch. With nothing pending, the answer is dropped.
    done = std::move(fetches_.front().done);
    fetches_.pop_front();
  }
  done(std::move(answer));
}

}  // namespace orlo_test

/*
 * Checks how run assembles the application for each role. A fake runtime keeps the hooks that run
 * hands over and returns a chosen exit status, so the tests can call setup, commands, pages and
 * second_instance themselves on a fake application and look at its windows, menu, shortcuts and
 * log. Setup creates the main window and places the managed state, so it has to come before checks
 * on either. The last test uses a runtime that throws instead, to see how run reports it.
 */
#include "lib/run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_application.hpp"
#include "fake_runtime.hpp"
#include "manifest/identity.hpp"
#include "state/app_state.hpp"
#include "temp_dir.hpp"

namespace shell_core {
namespace {

using shell_platform::MenuItemKind;
using state::Role;

// "id|label|kind|enabled|checked", one per item in menu order.
std::vector<std::string> describe(const orlo_test::FakeMenu& menu) {
  std::vector<std::string> items;
  for (const auto& item : menu.items()) {
    const auto spec = item->spec();
    items.push_back(spec.id + "|" + spec.label + "|" +
                    (spec.kind == MenuItemKind::check ? "check" : "plain") + "|" +
                    (spec.enabled ? "enabled" : "disabled") + "|" +
                    (spec.checked ? "checked" : "unchecked"));
  }
  return items;
}

// The state after run has returned: the hooks sit in runtime, and app is a separate application
// with the role's identity, on which no hook has been called yet. temp comes first so that it
// outlives app, which is built on its path.
struct Assembled {
  orlo_test::TempDir temp;
  orlo_test::FakeRuntime runtime;
  std::unique_ptr<orlo_test::FakeApplication> app;

  explicit Assembled(Role role) {
    // A value other than 0 or 1, so that seeing 7 again shows that run passes on the runtime's own
    // status.
    runtime.exit_status = 7;
    EXPECT_EQ(run(role, runtime), 7);
    EXPECT_EQ(runtime.runs, 1);
    app = std::make_unique<orlo_test::FakeApplication>(temp.path(), manifest::identity(role));
  }
  shell_platform::AppHooks& hooks() { return runtime.hooks; }
};

TEST(Run, EachRoleGetsItsWindowMenuAndShortcuts) {
  struct Case {
    Role role;
    std::string title;
    int width, height;
    std::vector<std::string> menu;
    std::vector<std::string> shortcuts;
    std::vector<std::string> steps;  // what setup does, in order
  };
  // The two TV items of the admin menu start disabled; a later test has them enabled once a server
  // page and a TV window exist. steps is compared in order: the menu comes before the window, and
  // F11 is registered between the two.
  const Case cases[] = {
      {Role::admin,
       "Orlo Admin",
       1100,
       800,
       {"open_tv_window|Open TV window|plain|disabled|unchecked",
        "toggle_tv_fullscreen|Toggle TV Full Screen|check|disabled|unchecked",
        "check_updates|Check for Updates...|plain|enabled|unchecked"},
       {},
       {"application menu", "create main"}},
      {Role::client,
       "Orlo Client",
       1024,
       768,
       {"change_server|Change Server Address...|plain|enabled|unchecked",
        "check_updates|Check for Updates...|plain|enabled|unchecked"},
       {},
       {"application menu", "create main"}},
      {Role::tv,
       "Orlo TV",
       1280,
       720,
       {"toggle_fullscreen|Toggle Full Screen|plain|enabled|unchecked",
        "check_updates|Check for Updates...|plain|enabled|unchecked"},
       {"F11"},
       {"application menu", "register F11", "create main"}},
  };
  for (const auto& c : cases) {
    const std::string role(state::name(c.role));
    Assembled assembled(c.role);
    auto& hooks = assembled.hooks();
    auto& app = *assembled.app;

    EXPECT_EQ(hooks.identity.identifier, manifest::identity(c.role).identifier) << role;
    EXPECT_TRUE(hooks.pages && hooks.commands && hooks.setup && hooks.menu_event && hooks.exit &&
                hooks.second_instance)
        << role;
    EXPECT_EQ(static_cast<bool>(hooks.shortcut), c.role == Role::tv) << role;

    ASSERT_TRUE(hooks.setup(app)) << role;
    EXPECT_EQ(app.log(), c.steps) << role;

    const auto window = app.window("main");
    ASSERT_TRUE(window) << role;
    EXPECT_EQ(window->options.url, app.page_url("index.html")) << role;
    EXPECT_EQ(window->options.title, c.title) << role;
    EXPECT_EQ(window->options.width, c.width) << role;
    EXPECT_EQ(window->options.height, c.height) << role;
    EXPECT_EQ(
        window->options.init_script,
        "window.__ORLO_SHELL__ = Object.freeze({ version: \"2.0.0\", role: \"" + role + "\" });")
        << role;
    EXPECT_EQ(window->options.menu, nullptr) << role;  // the application menu
    // Only the customer display keeps the screen awake, and only in full-screen.
    EXPECT_EQ(window->options.keep_awake_while_fullscreen, c.role == Role::tv) << role;
    EXPECT_EQ(window->options.fullscreen_monitor, std::nullopt) << role;
    EXPECT_EQ(window->options.page_commands, std::nullopt) << role;
    // A load that cannot reach its server brings the window back to this page.
    const auto& reach = window->options.on_server_reach;
    ASSERT_TRUE(reach.answered && reach.unreachable) << role;
    EXPECT_EQ(reach.unreachable("http://10.9.9.9/"), app.page_url("index.html")) << role;

    ASSERT_TRUE(app.application_menu()) << role;
    EXPECT_EQ(describe(*app.application_menu()), c.menu) << role;

    std::vector<std::string> keys;
    for (const auto& shortcut : app.registered_shortcuts()) {
      EXPECT_EQ(shortcut.modifiers, 0u) << role;
      keys.push_back(shortcut.key);
    }
    EXPECT_EQ(keys, c.shortcuts) << role;
  }
}

TEST(Run, SetupPlacesTheStateThatCommandsSee) {
  for (const Role role : {Role::admin, Role::client, Role::tv}) {
    Assembled assembled(role);
    auto& app = *assembled.app;
    // Empty until setup runs, so a command called earlier would find no AppState.
    EXPECT_EQ(app.state().get<state::AppState>(), nullptr);
    ASSERT_TRUE(assembled.hooks().setup(app));

    const auto placed = app.state().get<state::AppState>();
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->role, role);
    // Setup places the supervisor without starting its process; for the admin, the connect command
    // does that.
    EXPECT_EQ(placed->supervisor.current_status().status, process::SupervisorStatus::not_started);

    const auto reply = assembled.hooks().commands(app, "get_config", "{}");
    EXPECT_EQ(reply.body, "{\"role\":\"" + std::string(state::name(role)) +
                              "\",\"serverUrl\":null,\"serverLaunch\":null}");
  }
}

TEST(Run, AMenuOrWindowThatCannotBeMadeStopsSetup) {
  struct Case {
    const char* what;
    void (*fail)(orlo_test::FakeApplication&);
    std::string error;
  };
  const Case cases[] = {
      {"menu", [](orlo_test::FakeApplication& app) { app.fail_menu_creation(true); },
       "menu creation failed"},
      {"window", [](orlo_test::FakeApplication& app) { app.fail_window_creation(true); },
       "window creation failed"},
  };
  for (const auto& c : cases) {
    for (const Role role : {Role::admin, Role::client, Role::tv}) {
      Assembled assembled(role);
      // The fault must be armed before setup runs. Since setup makes the menu first and then the
      // window, the menu fault also has to leave the main window uncreated.
      c.fail(*assembled.app);
      const auto outcome = assembled.hooks().setup(*assembled.app);
      ASSERT_FALSE(outcome) << c.what << " " << state::name(role);
      EXPECT_EQ(outcome.error().message, c.error) << c.what << " " << state::name(role);
      EXPECT_FALSE(assembled.app->window("main")) << c.what << " " << state::name(role);
    }
  }
}

TEST(Run, OnlyTheAdminMainWindowAnswersNewWindowRequests) {
  for (const Role role : {Role::client, Role::tv}) {
    Assembled assembled(role);
    ASSERT_TRUE(assembled.hooks().setup(*assembled.app));
    EXPECT_FALSE(assembled.app->window("main")->options.on_new_window) << state::name(role);
  }

  Assembled assembled(Role::admin);
  auto& app = *assembled.app;
  ASSERT_TRUE(assembled.hooks().setup(app));
  // The handler is copied out of the options and called directly. It answers deny for both
  // addresses, so the requested window is refused either way; for the /tv address it has itself
  // opened the tv window, in full-screen as the query asks.
  const auto ask = app.window("main")->options.on_new_window;
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask("http://127.0.0.1:4200/admin/export"), shell_platform::NewWindowDecision::deny);
  EXPECT_FALSE(app.window("tv"));
  EXPECT_EQ(ask("http://127.0.0.1:4200/tv?fullscreen=1"), shell_platform::NewWindowDecision::deny);
  ASSERT_TRUE(app.window("tv"));
  EXPECT_TRUE(app.window("tv")->fullscreen);
}

TEST(Run, TheAdminMenusTvItemsFollowTheWindowsFromSetupOn) {
  Assembled assembled(Role::admin);
  auto& app = *assembled.app;
  ASSERT_TRUE(assembled.hooks().setup(app));
  // What the menu items wait for is made after setup: a server page in the main window and a
  // window labelled tv. Nothing here touches the menu, so the change has to come from what setup
  // installed.
  ASSERT_TRUE(app.navigate("main", "http://127.0.0.1:4200/admin/"));
  shell_platform::WindowOptions tv;
  tv.label = "tv";
  ASSERT_TRUE(app.create_window(tv));

  const auto items = app.application_menu()->items();
  // The items may change some time after the window is created, so the test polls at 5 ms
  // intervals and gives up after 30 s. A steady clock keeps that limit independent of changes to
  // the system time. The expectations after the loop decide the result.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(items.at(0)->spec().enabled && items.at(1)->spec().enabled) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(items.at(0)->spec().enabled);  // "Open TV window"
  EXPECT_TRUE(items.at(1)->spec().enabled);  // "Toggle TV Full Screen"
}

TEST(Run, TheTvRunsWithoutF11WhenTheKeyCannotBeRegistered) {
  Assembled assembled(Role::tv);
  // A failed registration is tolerated, unlike a failed menu or window: setup still succeeds and
  // the main window exists.
  assembled.app->fail_shortcut_registration(true);
  EXPECT_TRUE(assembled.hooks().setup(*assembled.app));
  EXPECT_TRUE(assembled.app->window("main"));
  EXPECT_TRUE(assembled.app->registered_shortcuts().empty());
}

TEST(Run, ASecondStartFocusesTheMainWindowAndNeverFails) {
  Assembled assembled(Role::client);
  auto& app = *assembled.app;
  assembled.hooks().second_instance(app);  // no window yet: nothing happens
  EXPECT_TRUE(app.log().empty());

  ASSERT_TRUE(assembled.hooks().setup(app));
  assembled.hooks().second_instance(app);
  EXPECT_TRUE(app.window("main")->focused);
  EXPECT_EQ(app.log().back(), "focus main");

  // With window queries failing there is nothing left to compare; the test passes if this last
  // call returns without throwing.
  app.fail_window_queries(true);
  assembled.hooks().second_instance(app);
}

TEST(Run, ThePagesHookServesTheBootstrapPage) {
  Assembled assembled(Role::client);
  const auto root = assembled.hooks().pages("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->mime_type, "text/html");
  // Both paths give the same bytes, so the page loads whether or not the address names index.html.
  EXPECT_EQ(root->bytes, assembled.hooks().pages("/index.html")->bytes);
}

class ThrowingRuntime final : public shell_platform::Runtime {
 public:
  int run(shell_platform::AppHooks /*hooks*/) override { throw std::runtime_error("no display"); }
};

TEST(Run, AnApplicationThatCannotBeBuiltEndsWithAMessage) {
  ThrowingRuntime runtime;
  // Capture must begin before run, which writes the message to standard error. The exception's
  // text, no display, follows the fixed prefix, and the exception itself does not leave run: it
  // becomes exit status 1.
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(Role::client, runtime), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error building the Orlo shell app: no display\n");
}

}  // namespace
}  // namespace shell_core

// The admin menu's two TV items following the windows.
#include "windows/admin_background_task.hpp"

#include <gtest/gtest.h>

#include "menu/role_menus.hpp"
#include "menu_fixture.hpp"

namespace shell_core::menu {
namespace {

// Builds the admin menu over the fake app and holds its two TV items in two ways: as AdminTvItems
// for the code under test, and as FakeMenuItem to read back what was done to them. Both refer to
// the same objects.
class AdminBackgroundTaskTest : public ::testing::Test, public MenuFixture {
 protected:
  AdminBackgroundTaskTest() {
    auto menu = build_admin_menu(app);
    // An EXPECT because GoogleTest's ASSERT macros return from the function and cannot be used in
    // a constructor.
    EXPECT_TRUE(menu);
    open_item = std::dynamic_pointer_cast<orlo_test::FakeMenuItem>(menu.value().open_tv_window);
    toggle_item =
        std::dynamic_pointer_cast<orlo_test::FakeMenuItem>(menu.value().toggle_tv_fullscreen);
    items = {menu.value().open_tv_window, menu.value().toggle_tv_fullscreen};
  }

  // "open:enabled toggle:enabled,checked" and the number of changes made.
  std::string shown() const {
    const auto open = open_item->spec();
    const auto toggle = toggle_item->spec();
    return std::string("open:") + (open.enabled ? "on" : "off") +
           " toggle:" + (toggle.enabled ? "on" : "off") + (toggle.checked ? ",checked" : "");
  }
  int changes() const { return open_item->changes() + toggle_item->changes(); }

  std::shared_ptr<orlo_test::FakeMenuItem> open_item;
  std::shared_ptr<orlo_test::FakeMenuItem> toggle_item;
  AdminTvItems items;
};

TEST_F(AdminBackgroundTaskTest, ItemsFollowTheWindowsAndChangeOnlyWhenAnAnswerChanges) {
  // One state serves all the steps, so each row starts from what the row before left behind and
  // the rows cannot be reordered.
  TvItemsState state(items);
  struct Step {
    std::string what;
    std::function<void()> change;
    std::string shown;
    int changes;  // in total so far
  };
  // By these counts a new answer costs the open item one change and the toggle item two, even if
  // only its check mark moves: 3 becomes 5 when the TV window goes full-screen. An answer that
  // stays the same costs nothing. A full-screen state that cannot be read counts as not
  // full-screen, so the item stays enabled but loses its check mark.
  const Step steps[] = {
      {"no window yet", [] {}, "open:off toggle:off", 0},
      {"bootstrap page", [&] { open("main", "orlo://app/index.html"); }, "open:off toggle:off", 0},
      {"sign-in page",
       [&] { ASSERT_TRUE(app.navigate("main", "http://127.0.0.1:4200/admin/login")); },
       "open:off toggle:off", 0},
      {"signed in", [&] { ASSERT_TRUE(app.navigate("main", "http://127.0.0.1:4200/admin/")); },
       "open:on toggle:off", 1},
      {"another admin page",
       [&] { ASSERT_TRUE(app.navigate("main", "http://127.0.0.1:4200/admin/orders")); },
       "open:on toggle:off", 1},
      {"TV window open", [&] { open("tv", "http://127.0.0.1:4200/tv"); }, "open:on toggle:on", 3},
      {"TV full-screen", [&] { ASSERT_TRUE(app.set_fullscreen("tv", true)); },
       "open:on toggle:on,checked", 5},
      {"nothing changed", [] {}, "open:on toggle:on,checked", 5},
      {"TV full-screen unreadable", [&] { app.fail_fullscreen_queries(true); }, "open:on toggle:on",
       7},
      {"TV closed",
       [&] {
         // Queries work again before the window closes, so the item goes off because the window is
         // gone and not because of a failed read.
         app.fail_fullscreen_queries(false);
         ASSERT_TRUE(app.close_window("tv"));
       },
       "open:on toggle:off", 9},
      {"signed out",
       [&] { ASSERT_TRUE(app.navigate("main", "http://127.0.0.1:4200/admin/login/")); },
       "open:off toggle:off", 10},
      {"main window unreadable", [&] { app.fail_window_queries(true); }, "open:off toggle:off", 10},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // An ASSERT that fails inside a step's lambda returns from the lambda only; the checks below
    // still run for that step.
    step.change();
    state.follow_windows(app);
    EXPECT_EQ(shown(), step.shown);
    EXPECT_EQ(changes(), step.changes);
  }
}

// With no main window the open item stays off while the toggle item follows the TV window, so the
// two are judged separately. A single look is enough to set both enabled and checked.
TEST_F(AdminBackgroundTaskTest, ATvWindowOpenedFullscreenIsCheckedAtOnce) {
  TvItemsState state(items);
  open("tv");
  ASSERT_TRUE(app.set_fullscreen("tv", true));
  state.follow_windows(app);
  EXPECT_EQ(shown(), "open:off toggle:on,checked");
}

TEST_F(AdminBackgroundTaskTest, TheTaskLooksEverySecondUntilItIsStopped) {
  open("main", "http://127.0.0.1:4200/admin/");
  {
    AdminBackgroundTask task(app, items);
    EXPECT_TRUE(orlo_test::wait_until([&] { return open_item->spec().enabled; }, kPatience));
    // Navigates only after the item has been seen enabled. Otherwise the task's first look might
    // come after both pages, and the item would never have been switched on.
    ASSERT_TRUE(app.navigate("main", "http://127.0.0.1:4200/admin/login"));
    EXPECT_TRUE(orlo_test::wait_until([&] { return !open_item->spec().enabled; }, kPatience));
  }  // stops and joins
  // Counted once the task has been joined, so no late look can alter it: one change on, one change
  // off, and none for the toggle item as no TV window exists.
  EXPECT_EQ(changes(), 2);
}

}  // namespace
}  // namespace shell_core::menu

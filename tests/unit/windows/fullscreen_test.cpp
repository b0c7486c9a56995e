// Full-screen flips with their menu bar, and the TV role's toggle that arms
// and frees Escape, one toggle at a time.
#include "windows/fullscreen.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "menu_fixture.hpp"

namespace shell_core::menu {
namespace {

using Strings = std::vector<std::string>;

// actions() lists the calls made on the fake app in order and keeps growing during a test, so a
// later expectation repeats the earlier entries. Opening a window through open() does not appear
// in it.
class Fullscreen : public ::testing::Test, public MenuFixture {};

TEST_F(Fullscreen, FlipHidesTheMenuBarWhileFullscreenAndShowsItAfter) {
  open("tv");
  flip_fullscreen(app, "tv");
  EXPECT_TRUE(app.window("tv")->fullscreen);
  EXPECT_FALSE(app.window("tv")->menu_visible);
  flip_fullscreen(app, "tv");
  EXPECT_FALSE(app.window("tv")->fullscreen);
  EXPECT_TRUE(app.window("tv")->menu_visible);
  EXPECT_EQ(actions(),
            (Strings{"fullscreen tv 1", "menu tv hidden", "fullscreen tv 0", "menu tv shown"}));
}

// The window is flipped all the same: with the state unknown, the flip goes to full-screen and
// hides the menu bar.
TEST_F(Fullscreen, FlipTakesAnUnreadableStateForWindowed) {
  open("tv");
  app.fail_fullscreen_queries(true);
  flip_fullscreen(app, "tv");
  EXPECT_EQ(actions(), (Strings{"fullscreen tv 1", "menu tv hidden"}));
}

TEST_F(Fullscreen, FlipOfAMissingOrUnreachableWindowDoesNothing) {
  open("main");
  flip_fullscreen(app, "tv");
  // The main window exists this time, but looking it up fails, which must have the same effect as
  // a missing window.
  app.fail_window_queries(true);
  flip_fullscreen(app, "main");
  EXPECT_EQ(actions(), Strings{});
}

TEST_F(Fullscreen, TvToggleClaimsEscapeOnlyWhileFullscreen) {
  open("main");
  toggle_tv_main_fullscreen(app);
  EXPECT_EQ(actions(), (Strings{"fullscreen main 1", "menu main hidden", "register Escape"}));
  EXPECT_EQ(app.registered_shortcuts(), (std::vector<shell_platform::Shortcut>{{"Escape", 0}}));

  toggle_tv_main_fullscreen(app);
  EXPECT_EQ(actions(), (Strings{"fullscreen main 1", "menu main hidden", "register Escape",
                                "fullscreen main 0", "menu main shown", "unregister Escape"}));
  EXPECT_TRUE(app.registered_shortcuts().empty());
}

// Escape stays claimed only when the window is known to be full-screen after the flip. If a failed
// read kept the claim, Escape could remain taken with the window no longer full-screen.
TEST_F(Fullscreen, TvToggleFreesEscapeWhenTheStateCannotBeRead) {
  open("main");
  toggle_tv_main_fullscreen(app);
  app.fail_fullscreen_queries(true);
  toggle_tv_main_fullscreen(app);  // flips towards full-screen, then cannot tell
  EXPECT_TRUE(app.registered_shortcuts().empty());
}

// The release is asked for even though nothing was registered, so it does not depend on an earlier
// claim.
TEST_F(Fullscreen, TvToggleWithoutAMainWindowOnlyFreesEscape) {
  toggle_tv_main_fullscreen(app);
  EXPECT_EQ(actions(), Strings{"unregister Escape"});
}

TEST_F(Fullscreen, TvToggleGoesFullscreenEvenWhenEscapeCannotBeHad) {
  open("main");
  app.fail_shortcut_registration(true);
  toggle_tv_main_fullscreen(app);
  EXPECT_TRUE(app.window("main")->fullscreen);
  EXPECT_TRUE(app.registered_shortcuts().empty());
}

TEST_F(Fullscreen, ATvToggleRequestedWhileOneRunsIsDropped) {
  open("main");
  // Holds the first toggle inside a window call, so it is certain to be still running when the
  // second request comes.
  app.hold_window_calls();
  std::jthread first([this] { toggle_tv_main_fullscreen(app); });
  ASSERT_TRUE(app.wait_for_held_calls(1, kPatience));

  // The second request returns at once, without touching any window.
  std::future<void> second;
  const bool dropped = returns([this] { toggle_tv_main_fullscreen(app); }, second);
  // Not an ASSERT, because returning here would skip the release below, and the jthread's
  // destructor would then join a toggle that is still held.
  EXPECT_TRUE(dropped);
  // A second toggle that got as far as a window call would be held as well and make this 2.
  EXPECT_EQ(app.held_calls(), 1u);
  app.release_window_calls();
  // The log is complete only after the first toggle has finished, so the join comes before the
  // check.
  first.join();
  EXPECT_EQ(actions(), (Strings{"fullscreen main 1", "menu main hidden", "register Escape"}));

  // The flag is free again once the first toggle is over.
  toggle_tv_main_fullscreen(app);
  EXPECT_FALSE(app.window("main")->fullscreen);
}

}  // namespace
}  // namespace shell_core::menu

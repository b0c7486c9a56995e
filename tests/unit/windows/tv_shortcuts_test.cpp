// F11 and Escape in the TV role: what a press does, and that it is answered
// off the event loop thread.
#include "windows/tv_shortcuts.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "menu_fixture.hpp"

namespace shell_core::menu {
namespace {

using shell_platform::KeyState;
using shell_platform::Shortcut;

// Drives the TV key handling against the fixture's application and reads the outcome from the main
// window's fullscreen flag or from the list of actions. The decision itself is tested by calling
// answer_tv_key directly, which has answered by the time it returns; releases and threading go
// through on_tv_shortcut, which also takes the key state. The window labelled main has to be
// opened and focused before a press can have an effect.
class TvShortcuts : public ::testing::Test, public MenuFixture {
 public:
  TvShortcuts() : MenuFixture({"Orlo TV", "app.orlo.tv", "2.0.0", "orlo-tv"}) {}
};

TEST(TvKeyPress, TogglesOnlyAFocusedMainWindow) {
  enum class Focus { main, elsewhere };
  enum class Before { windowed, fullscreen };
  struct Case {
    Shortcut key;
    Focus focus;
    Before before;
    bool toggles;
  };
  const Case cases[] = {
      {{"F11", 0}, Focus::main, Before::windowed, true},
      {{"F11", 0}, Focus::main, Before::fullscreen, true},
      {{"F11", 0}, Focus::elsewhere, Before::windowed, false},
      {{"F11", 0}, Focus::elsewhere, Before::fullscreen, false},
      {{"Escape", 0}, Focus::main, Before::fullscreen, true},
      {{"Escape", 0}, Focus::main, Before::windowed, false},
      {{"Escape", 0}, Focus::elsewhere, Before::fullscreen, false},
      {{"F11", 4}, Focus::main, Before::windowed, false},
      {{"Escape", 4}, Focus::main, Before::fullscreen, false},
      {{"F12", 0}, Focus::main, Before::windowed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.key + "+" + std::to_string(c.key.modifiers));
    MenuFixture fixture({"Orlo TV", "app.orlo.tv", "2.0.0", "orlo-tv"});
    // Both windows exist in every row, so the "elsewhere" rows test where the focus is and not a
    // missing main window.
    fixture.open("other");
    fixture.open("main");
    ASSERT_TRUE(fixture.app.set_fullscreen("main", c.before == Before::fullscreen));
    ASSERT_TRUE(fixture.app.focus(c.focus == Focus::main ? "main" : "other"));
    answer_tv_key(fixture.app, c.key);
    const bool fullscreen = c.before == Before::fullscreen;
    // A row that must not toggle expects its starting state back: Escape on a windowed main window
    // stays false, so Escape cannot enter fullscreen.
    EXPECT_EQ(fixture.app.window("main")->fullscreen, c.toggles ? !fullscreen : fullscreen);
  }
}

TEST_F(TvShortcuts, APressDoesNothingWhenTheMainWindowCannotBeAsked) {
  answer_tv_key(app, kFullscreenKey);  // no main window
  open("main");
  ASSERT_TRUE(app.focus("main"));
  // The window now exists and has the focus, which leaves the failing queries as the one reason
  // for the press to do nothing.
  app.fail_window_queries(true);
  answer_tv_key(app, kFullscreenKey);
  app.fail_window_queries(false);
  EXPECT_FALSE(app.window("main")->fullscreen);
}

TEST_F(TvShortcuts, EscapeIsIgnoredWhenFullscreenCannotBeTold) {
  open("main");
  ASSERT_TRUE(app.focus("main"));
  ASSERT_TRUE(app.set_fullscreen("main", true));
  app.fail_fullscreen_queries(true);
  answer_tv_key(app, kLeaveFullscreenKey);
  EXPECT_TRUE(app.window("main")->fullscreen);
}

TEST_F(TvShortcuts, AReleaseDoesNothing) {
  open("main");
  ASSERT_TRUE(app.focus("main"));
  on_tv_shortcut(app, kFullscreenKey, KeyState::released);
  on_tv_shortcut(app, kLeaveFullscreenKey, KeyState::released);
  // The single entry comes from the focus call in the setup; neither release may add to it.
  EXPECT_EQ(actions(), std::vector<std::string>{"focus main"});
}

TEST_F(TvShortcuts, APressIsAnsweredOnAThreadOfItsOwn) {
  open("main");
  ASSERT_TRUE(app.focus("main"));
  // With every window call held, the handler still returns: the queries are
  // made by the thread it started.
  app.hold_window_calls();
  std::future<void> handled;
  EXPECT_TRUE(returns([this] { on_tv_shortcut(app, kFullscreenKey, KeyState::pressed); }, handled));
  EXPECT_TRUE(app.wait_for_held_calls(1, kPatience));
  app.release_window_calls();
  // The started thread works on after the handler has returned, so its log entry is awaited before
  // the flag is read; reading at once would race with it.
  EXPECT_TRUE(app.wait_for_log("register Escape", kPatience));
  EXPECT_TRUE(app.window("main")->fullscreen);
}

}  // namespace
}  // namespace shell_core::menu

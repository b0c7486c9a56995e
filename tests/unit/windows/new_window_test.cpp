// The admin main window's answer to a page asking for a new window.
#include "windows/new_window.hpp"

#include <gtest/gtest.h>

#include "menu_fixture.hpp"

namespace shell_core::menu {
namespace {

using shell_platform::NewWindowDecision;
using Strings = std::vector<std::string>;

// The page is refused a window in every case; the shell opens, focuses or flips its own TV window
// instead.
TEST(AdminNewWindow, OpensOrTogglesTheTvWindowAndAlwaysRefuses) {
  enum class Tv { none, windowed, fullscreen };
  struct Case {
    std::string address;
    Tv before;
    Strings actions;
  };
  // A request with fullscreen=1 creates the TV window if needed and then flips it, so a window
  // that is already full-screen goes back to windowed. Without that pair the window is only
  // created or focused, and fullscreen=0 does not take a full-screen window out of it. Any other
  // address causes no action, even with the TV window open.
  const Case cases[] = {
      {"http://127.0.0.1:4200/tv?fullscreen=1",
       Tv::none,
       {"create tv", "fullscreen tv 1", "menu tv hidden"}},
      {"http://127.0.0.1:4200/tv?fullscreen=1",
       Tv::windowed,
       {"fullscreen tv 1", "menu tv hidden"}},
      {"http://127.0.0.1:4200/tv?fullscreen=1",
       Tv::fullscreen,
       {"fullscreen tv 0", "menu tv shown"}},
      {"http://127.0.0.1:4200/tv/?x=1&fullscreen=1",
       Tv::none,
       {"create tv", "fullscreen tv 1", "menu tv hidden"}},
      {"http://127.0.0.1:4200/tv", Tv::none, {"create tv"}},
      {"http://127.0.0.1:4200/tv/", Tv::windowed, {"focus tv"}},
      {"http://127.0.0.1:4200/tv?fullscreen=0", Tv::fullscreen, {"focus tv"}},
      {"http://127.0.0.1:4200/tv?fullscreen=0", Tv::none, {"create tv"}},
      {"http://127.0.0.1:4200/tvx", Tv::none, {}},
      {"http://127.0.0.1:4200/TV?fullscreen=1", Tv::none, {}},
      {"http://127.0.0.1:4200/admin/", Tv::windowed, {}},
      {"http://127.0.0.1:4200/admin/export.csv", Tv::none, {}},
      {"https://elsewhere.example/", Tv::none, {}},
      {"about:blank", Tv::none, {}},
      {"", Tv::none, {}},
  };
  for (const auto& c : cases) {
    // The same address appears with different starting states, so the trace names both.
    SCOPED_TRACE(c.address + " with the TV window " +
                 (c.before == Tv::none       ? "closed"
                  : c.before == Tv::windowed ? "open"
                                             : "full"));
    // A new fixture for each row keeps windows and recorded actions from leaking into the next
    // one.
    MenuFixture fixture;
    if (c.before != Tv::none) {
      fixture.open("tv", "http://127.0.0.1:4200/tv");
      if (c.before == Tv::fullscreen) {
        ASSERT_TRUE(fixture.app.set_fullscreen("tv", true));
        // Hiding the menu bar as well gives the state a flip to full-screen leaves behind, so the
        // row starts from a consistent window.
        ASSERT_TRUE(fixture.app.set_menu_visible("tv", false));
      }
    }
    fixture.open("main", "http://127.0.0.1:4200/admin/");
    EXPECT_EQ(on_admin_new_window(fixture.app, c.address), NewWindowDecision::deny);
    EXPECT_EQ(fixture.actions(), c.actions);
  }
}

// Only the path and query of the requested address count. Its host and port are dropped, and so is
// the query: the window loads the plain /tv page and is made full-screen by a separate call.
TEST(AdminNewWindow, TheTvWindowShowsTheConfiguredServerNotTheHostAsked) {
  MenuFixture fixture;
  EXPECT_EQ(on_admin_new_window(fixture.app, "http://elsewhere.example:9/tv?fullscreen=1"),
            NewWindowDecision::deny);
  ASSERT_TRUE(fixture.app.window("tv"));
  EXPECT_EQ(fixture.app.window("tv")->options.url, "http://127.0.0.1:4200/tv");
  EXPECT_TRUE(fixture.app.window("tv")->fullscreen);
}

TEST(AdminNewWindow, AFullscreenRequestThatCannotOpenTheWindowDoesNothingElse) {
  MenuFixture fixture;
  // Without a window there is nothing to flip, so no full-screen or menu call may follow the
  // failed creation, and the answer is still a refusal.
  fixture.app.fail_window_creation(true);
  EXPECT_EQ(on_admin_new_window(fixture.app, "http://127.0.0.1:4200/tv?fullscreen=1"),
            NewWindowDecision::deny);
  EXPECT_EQ(fixture.actions(), Strings{});
}

}  // namespace
}  // namespace shell_core::menu

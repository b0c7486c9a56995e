// Opening the admin's TV window: its address from the configuration, its
// settings, the monitor it goes to, and one opening at a time.
#include "windows/tv_window.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "manifest/identity.hpp"
#include "menu_fixture.hpp"
#include "state/role.hpp"

namespace shell_core::menu {
namespace {

using shell_platform::Monitor;
using shell_platform::Point;

// Checks the TV window at two levels: tables feed the functions that work out its address and
// position, and the fixture tests call open_tv_window and inspect the options the created window
// was given. The configuration reaches the code as a file in the fixture's temporary folder, so
// save_config has to run before the opening it should affect. Monitors are known through the main
// window, so a test about placement opens that first. The list of actions tells whether a window
// was created or only focused.
class TvWindow : public ::testing::Test, public MenuFixture {
 protected:
  // shell-config.json as a technician or a hand edit left it.
  void save_config(const std::string& text) {
    const auto folder = temp.path() / "config" / "app.orlo.admin";
    // The folder has to exist first: std::ofstream makes no directories and would write nothing,
    // without an exception.
    std::filesystem::create_directories(folder);
    // The unnamed stream is closed at the end of this statement, so the text is on disk before an
    // opening reads it.
    std::ofstream(folder / "shell-config.json") << text;
  }
};

TEST(TvWindowAddress, ComesFromTheSavedServerOrTheAdminsOwn) {
  struct Case {
    std::optional<std::string> server_url;
    std::optional<std::string> address;
  };
  // A missing and an empty server both fall back to the admin's own. All trailing slashes go
  // before "/tv" is added, but a path is kept, so ".../shop/" becomes ".../shop/tv". Port 99999 is
  // above the highest possible, 65535, and leaves no address.
  const Case cases[] = {
      {std::nullopt, "http://127.0.0.1:4200/tv"},
      {"", "http://127.0.0.1:4200/tv"},
      {"http://10.0.0.5:4200", "http://10.0.0.5:4200/tv"},
      {"http://10.0.0.5:4200/", "http://10.0.0.5:4200/tv"},
      {"http://10.0.0.5:4200//", "http://10.0.0.5:4200/tv"},
      {"https://shop.example", "https://shop.example/tv"},
      {"http://10.0.0.5:4200/shop/", "http://10.0.0.5:4200/shop/tv"},
      {"/", std::nullopt},  // "/tv" alone is no absolute address
      {"10.0.0.5:4200", std::nullopt},
      {"http://10.0.0.5:99999", std::nullopt},
      {"not an address", std::nullopt},
  };
  for (const auto& c : cases) {
    const config::ShellConfig config{c.server_url, std::nullopt};
    EXPECT_EQ(tv_page_address(tv_server_base(config)), c.address)
        << c.server_url.value_or("(none)");
  }
}

TEST(TvWindowPosition, IsTheSecondMonitorsOriginOrTheOnlyOnes) {
  const Monitor left{"left", 0, 0, 1920, 1080, 1.0};
  const Monitor right{"right", 3840, -200, 3840, 2160, 2.0};
  const Monitor third{"third", 7680, 0, 1920, 1080, 1.0};
  struct Case {
    std::vector<Monitor> monitors;
    std::optional<Point> position;
  };
  // Second means second in the list, not further to the right: {right, left} gives the origin of
  // left, 0,0. The scale of 2.0 does not change 3840,-200, and a negative coordinate is valid for
  // a monitor placed higher than the first.
  const Case cases[] = {
      {{}, std::nullopt},
      {{right}, Point{3840, -200}},
      {{left, right}, Point{3840, -200}},  // physical pixels, unconverted
      {{right, left}, Point{0, 0}},
      {{left, right, third}, Point{3840, -200}},
  };
  for (const auto& c : cases) EXPECT_EQ(tv_window_position(c.monitors), c.position);
}

TEST_F(TvWindow, OpensOnTheTvPageWithItsOwnMenuAndTheAdminIdentity) {
  open("main");
  app.set_monitors({{"left", 0, 0, 1920, 1080, 1.0}, {"right", 1920, 0, 1920, 1080, 1.0}});
  save_config(R"({"serverUrl": "http://10.0.0.5:4200//", "serverLaunch": null})");
  open_tv_window(app);

  const auto tv = app.window("tv");
  ASSERT_TRUE(tv);
  EXPECT_EQ(tv->options.url, "http://10.0.0.5:4200/tv");
  EXPECT_EQ(tv->options.title, "Orlo TV");
  EXPECT_EQ(tv->options.width, 1280);
  EXPECT_EQ(tv->options.height, 720);
  EXPECT_EQ(tv->options.position, (Point{1920, 0}));
  // Full-screen goes to the same monitor, also where windows cannot be placed.
  EXPECT_EQ(tv->options.fullscreen_monitor, (Point{1920, 0}));
  EXPECT_TRUE(tv->options.keep_awake_while_fullscreen);
  // The page is told the admin role although it shows the TV, because the admin application is the
  // one running it.
  EXPECT_EQ(tv->options.init_script, manifest::identity_init_script("2.0.0", state::Role::admin));
  EXPECT_FALSE(tv->fullscreen);
  EXPECT_FALSE(tv->focused);
  // Without its server the window shows the bootstrap page as the TV window,
  // whose only command reads the configuration.
  EXPECT_EQ(tv->options.page_commands, std::vector<std::string>{"get_config"});
  ASSERT_TRUE(tv->options.on_server_reach.unreachable);
  // The address to return to is percent-encoded, ":" as %3A and "/" as %2F, so that it stays one
  // value inside the outer query.
  EXPECT_EQ(tv->options.on_server_reach.unreachable("http://10.0.0.5:4200/tv"),
            "orlo://app/index.html?return=http%3A%2F%2F10.0.0.5%3A4200%2Ftv&window=tv");

  // A TV menu of its own, not the application's admin menu.
  const auto* menu = dynamic_cast<const orlo_test::FakeMenu*>(tv->options.menu.get());
  // The cast gives null for a missing menu as well as for one of another type, and the test must
  // stop here before the loop uses it.
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> ids;
  for (const auto& item : menu->items()) ids.push_back(item->id());
  EXPECT_EQ(ids, (std::vector<std::string>{"toggle_fullscreen", "check_updates"}));
  EXPECT_EQ(actions(), std::vector<std::string>{"create tv"});
}

TEST_F(TvWindow, GoesWhereThePlatformLikesWithoutAMonitorList) {
  open_tv_window(app);  // no main window to ask
  ASSERT_TRUE(app.window("tv"));
  EXPECT_EQ(app.window("tv")->options.position, std::nullopt);
  EXPECT_EQ(app.window("tv")->options.fullscreen_monitor, std::nullopt);
  EXPECT_EQ(app.window("tv")->options.url, "http://127.0.0.1:4200/tv");

  // With the first window still open, the second call would only focus it and the position checked
  // would be the old one.
  ASSERT_TRUE(app.close_window("tv"));
  open("main");  // with no monitors reported
  open_tv_window(app);
  EXPECT_EQ(app.window("tv")->options.position, std::nullopt);
}

TEST_F(TvWindow, OpensWithoutTheIdentityScriptWhenTheVersionCannotCarryOne) {
  // The quote at the end of the version is what the identity script cannot carry; the window has
  // to open all the same.
  MenuFixture quoted({"Orlo Admin", "app.orlo.admin", "2.0.0\"", "orlo-admin"});
  open_tv_window(quoted.app);
  ASSERT_TRUE(quoted.app.window("tv"));
  EXPECT_EQ(quoted.app.window("tv")->options.init_script, std::nullopt);
}

TEST_F(TvWindow, AnOpenTvWindowIsFocusedNotOpenedTwice) {
  open("main");
  open_tv_window(app);
  open_tv_window(app);
  EXPECT_EQ(actions(), (std::vector<std::string>{"create tv", "focus tv"}));
}

TEST_F(TvWindow, FailuresOpenNothingAndSayNothing) {
  save_config(R"({"serverUrl": "no address", "serverLaunch": null})");
  open_tv_window(app);
  // The address is made valid again before the menu and the window are made to fail; otherwise the
  // bad address alone would still stop the opening.
  save_config(R"({"serverUrl": null, "serverLaunch": null})");
  app.fail_menu_creation(true);
  open_tv_window(app);
  app.fail_menu_creation(false);
  app.fail_window_creation(true);
  open_tv_window(app);
  EXPECT_FALSE(app.has_window("tv"));
  EXPECT_TRUE(app.dialogs().empty());

  app.fail_window_creation(false);  // and the flag was given back each time
  open_tv_window(app);
  EXPECT_TRUE(app.has_window("tv"));
}

TEST_F(TvWindow, AnOpeningRequestedWhileOneRunsIsDropped) {
  open("main");
  app.hold_window_calls();
  std::jthread first([this] { open_tv_window(app); });
  // Makes sure the first opening is under way before the second is requested, so it is certain
  // which of the two is dropped.
  ASSERT_TRUE(app.wait_for_held_calls(1, kPatience));

  std::future<void> second;
  EXPECT_TRUE(returns([this] { open_tv_window(app); }, second));
  // Still one held call: the second opening returned without reaching a window call of its own.
  EXPECT_EQ(app.held_calls(), 1u);
  app.release_window_calls();
  first.join();
  EXPECT_EQ(actions(), std::vector<std::string>{"create tv"});
}

}  // namespace
}  // namespace shell_core::menu

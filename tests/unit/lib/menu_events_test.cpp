// Every item id in every role: what a chosen menu item does.
#include "lib/menu_events.hpp"

#include <gtest/gtest.h>

#include "menu_fixture.hpp"
#include "state/role.hpp"

namespace shell_core::menu {
namespace {

using state::Role;
using Strings = std::vector<std::string>;

// Both windows open, as they may be in the admin role; the other roles never
// have a "tv" window, which makes a stray action on it visible.
struct ItemCase {
  Role role;
  std::string id;
  Strings actions;
};

const ItemCase kItemCases[] = {
    {Role::admin, "change_server", {}},
    {Role::admin, "open_tv_window", {"focus tv"}},
    {Role::admin, "toggle_tv_fullscreen", {"fullscreen tv 1", "menu tv hidden"}},
    // From the TV window's own menu: acts on that window, never on "main".
    {Role::admin, "toggle_fullscreen", {"fullscreen tv 1", "menu tv hidden"}},
    {Role::client, "change_server", {"navigate main orlo://app/#technician"}},
    {Role::client, "open_tv_window", {}},
    {Role::client, "toggle_tv_fullscreen", {}},
    {Role::client, "toggle_fullscreen", {}},
    {Role::tv, "change_server", {}},
    {Role::tv, "open_tv_window", {}},
    {Role::tv, "toggle_tv_fullscreen", {}},
    {Role::tv, "toggle_fullscreen", {"fullscreen main 1", "menu main hidden", "register Escape"}},
};

TEST(MenuEvents, EachItemActsByIdAndRole) {
  for (const auto& c : kItemCases) {
    SCOPED_TRACE(std::string(state::name(c.role)) + " " + c.id);
    MenuFixture fixture;
    fixture.open("tv", "http://127.0.0.1:4200/tv");
    fixture.open("main", "http://127.0.0.1:4200/");
    on_menu_event(fixture.app, c.role, c.id);
    EXPECT_EQ(fixture.actions(), c.actions);
  }
}

TEST(MenuEvents, IdsAreMatchedWholeAndCaseSensitively) {
  const std::string near_misses[] = {"",         "Change_Server",       "change_server ",
                                     "change",   "toggle_fullscreen\n", "OPEN_TV_WINDOW",
                                     "toggle_tv"};
  for (const auto role : {Role::admin, Role::client, Role::tv}) {
    for (const auto& id : near_misses) {
      MenuFixture fixture;
      fixture.open("tv", "http://127.0.0.1:4200/tv");
      fixture.open("main", "http://127.0.0.1:4200/");
      on_menu_event(fixture.app, role, id);
      EXPECT_EQ(fixture.actions(), Strings{}) << state::name(role) << " '" << id << "'";
    }
  }
}

TEST(MenuEvents, TheAdminsTvItemOpensTheTvWindowWhenNoneIsOpen) {
  MenuFixture fixture;
  fixture.open("main", "http://127.0.0.1:4200/admin/");
  on_menu_event(fixture.app, Role::admin, "open_tv_window");
  EXPECT_EQ(fixture.actions(), Strings{"create tv"});
}

TEST(ChangeServer, StaysInTheBootstrapPageWhenItIsShown) {
  struct Case {
    std::string shown;
    std::string target;
  };
  const Case cases[] = {
      // From the Shop server's UI: the bootstrap page loads anew.
      {"http://127.0.0.1:4200/", "orlo://app/#technician"},
      {"http://10.0.0.5:4200/orders?x=1#y", "orlo://app/#technician"},
      // From the bootstrap page: only the fragment changes.
      {"orlo://app/index.html", "orlo://app/index.html#technician"},
      {"orlo://app/", "orlo://app/#technician"},
      {"orlo://app/index.html#technician", "orlo://app/index.html#technician"},
      {"orlo://app/index.html#other", "orlo://app/index.html#technician"},
      // Another origin on the pages' scheme is not the bootstrap page.
      {"orlo://other/index.html", "orlo://app/#technician"},
  };
  for (const auto& c : cases) {
    MenuFixture fixture({"Orlo Client", "app.orlo.client", "2.0.0", "orlo-client"});
    fixture.open("main", c.shown);
    on_menu_event(fixture.app, Role::client, "change_server");
    EXPECT_EQ(fixture.actions(), Strings{"navigate main " + c.target}) << c.shown;
  }
}

TEST(ChangeServer, DoesNothingWithoutAMainWindow) {
  MenuFixture fixture({"Orlo Client", "app.orlo.client", "2.0.0", "orlo-client"});
  on_menu_event(fixture.app, Role::client, "change_server");
  EXPECT_EQ(fixture.actions(), Strings{});
}

}  // namespace
}  // namespace shell_core::menu

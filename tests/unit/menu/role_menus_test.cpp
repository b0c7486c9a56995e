/*
 * Checks the menu builders for the three roles against a fake application: the admin menu comes
 * with handles to two of its items, each TV menu is built anew, and a failure to create a menu
 * comes back as an error value.
 */
#include "menu/role_menus.hpp"

#include <gtest/gtest.h>

#include "fake_application.hpp"
#include "temp_dir.hpp"

namespace shell_core::menu {
namespace {

TEST(RoleMenus, TheAdminMenuHandsBackItsTwoTvItems) {
  orlo_test::TempDir temp;
  orlo_test::FakeApplication app(temp.path());
  auto admin = build_admin_menu(app);
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin.value().open_tv_window->id(), "open_tv_window");
  EXPECT_EQ(admin.value().toggle_tv_fullscreen->id(), "toggle_tv_fullscreen");

  // The handles are the menu's own items: a change through them shows there.
  admin.value().open_tv_window->set_enabled(true);
  admin.value().toggle_tv_fullscreen->set_checked(true);
  // The cast is to a reference, so a menu of another type throws std::bad_cast and fails the test.
  const auto& items = dynamic_cast<orlo_test::FakeMenu&>(*admin.value().menu).items();
  EXPECT_TRUE(items.at(0)->spec().enabled);
  EXPECT_TRUE(items.at(1)->spec().checked);
  // Item 1 was checked but never enabled, so the two states are independent and it starts out
  // disabled.
  EXPECT_FALSE(items.at(1)->spec().enabled);
}

TEST(RoleMenus, EveryTvMenuIsANewMenu) {
  orlo_test::TempDir temp;
  orlo_test::FakeApplication app(temp.path());
  const auto first = build_tv_menu(app);
  const auto second = build_tv_menu(app);
  ASSERT_TRUE(first && second);
  // Both results are still held here, so the two menus are compared while they exist side by side.
  EXPECT_NE(first.value(), second.value());
}

TEST(RoleMenus, AMenuThatCannotBeMadeIsAnError) {
  orlo_test::TempDir temp;
  orlo_test::FakeApplication app(temp.path());
  app.fail_menu_creation(true);
  EXPECT_EQ(build_admin_menu(app).error().message, "menu creation failed");
  EXPECT_EQ(build_client_menu(app).error().message, "menu creation failed");
  EXPECT_EQ(build_tv_menu(app).error().message, "menu creation failed");
}

}  // namespace
}  // namespace shell_core::menu

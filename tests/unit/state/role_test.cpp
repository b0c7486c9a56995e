/*
 * Holds each role against one table row, so that its name, window title and manifest identity stay
 * in step. The window title and the product name must be the same text.
 */
#include "state/role.hpp"

#include <gtest/gtest.h>

#include "manifest/identity.hpp"

namespace shell_core::state {
namespace {

TEST(Role, NamesTitlesAndIdentitiesFollowTheRoleTable) {
  struct Case {
    Role role;
    std::string_view name, title, identifier, executable;
  };
  const Case cases[] = {
      {Role::admin, "admin", "Orlo Admin", "app.orlo.admin", "orlo-admin"},
      {Role::client, "client", "Orlo Client", "app.orlo.client", "orlo-client"},
      {Role::tv, "tv", "Orlo TV", "app.orlo.tv", "orlo-tv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name(c.role), c.name);
    EXPECT_EQ(window_title(c.role), c.title);
    const auto id = manifest::identity(c.role);
    EXPECT_EQ(id.product_name, c.title);
    EXPECT_EQ(id.identifier, c.identifier);
    EXPECT_EQ(id.executable_name, c.executable);
    EXPECT_EQ(id.version, "2.0.0");
  }
  // The numbers are pinned as well: reordering the enumerators would pass every check above and
  // fail here.
  EXPECT_EQ(static_cast<int>(Role::admin), 0);
  EXPECT_EQ(static_cast<int>(Role::client), 1);
  EXPECT_EQ(static_cast<int>(Role::tv), 2);
}

}  // namespace
}  // namespace shell_core::state

// Which roles stage downloads: the admin's setup clears the staging folder
// and gives its main window the download handler; the client and TV leave
// both alone.
#include <gtest/gtest.h>

#include "fake_application.hpp"
#include "fake_runtime.hpp"
#include "lib/run.hpp"
#include "manifest/identity.hpp"
#include "temp_folder.hpp"

namespace shell_core::downloads {
namespace {

namespace fs = std::filesystem;
using state::Role;

TEST(DownloadRoles, OnlyTheAdminClearsTheStagingFolderAndHandlesDownloads) {
  for (const Role role : {Role::admin, Role::client, Role::tv}) {
    SCOPED_TRACE(state::name(role));
    orlo_test::TempFolder root;
    // run is called just to fill runtime.hooks; the fake keeps them, so setup can then be called
    // by hand on an application rooted in the test's folder.
    orlo_test::FakeRuntime runtime;
    (void)shell_core::run(role, runtime);
    orlo_test::FakeApplication app(root.path(), manifest::identity(role));
    const fs::path staging =
        root.path() / "data" / manifest::identity(role).identifier / "downloads-tmp";
    // The leftover makes the difference visible: the admin's setup must remove the folder with it
    // inside, while the other roles must keep its bytes.
    orlo_test::write_file(staging / "3-left-behind.csv", "from an earlier run");

    ASSERT_TRUE(runtime.hooks.setup(app));
    const auto window = app.window("main");
    ASSERT_TRUE(window);
    const auto& on_download = window->options.on_download;

    if (role == Role::admin) {
      EXPECT_FALSE(fs::exists(staging));
      ASSERT_TRUE(on_download.requested && on_download.finished);
      // requested rewrites destination in place. Of /root/Downloads/a:b?.csv. the folder is
      // dropped, the colon and the question mark become underscores, the final dot goes, and the 0
      // passed first is put in front, giving 0-a_b_.csv in the staging folder.
      std::string destination = "/root/Downloads/a:b?.csv.";
      EXPECT_EQ(on_download.requested(0, "http://127.0.0.1:4200/admin/export.csv", destination),
                shell_platform::DownloadDecision::proceed);
      EXPECT_EQ(fs::path(destination), staging / "0-a_b_.csv");
    } else {
      EXPECT_EQ(orlo_test::read_file(staging / "3-left-behind.csv"), "from an earlier run");
      EXPECT_FALSE(on_download.requested);
      EXPECT_FALSE(on_download.finished);
    }
  }
}

}  // namespace
}  // namespace shell_core::downloads

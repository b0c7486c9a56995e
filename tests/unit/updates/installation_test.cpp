// How the shell tells a packaged copy from an app folder it may update: dpkg's
// file list of the program's package, and whether the user can replace the
// folder (checked as an unprivileged user when the test runs as root).
#include "updates/installation.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "support/tools.hpp"

namespace shell_core::updates {
namespace {

namespace fs = std::filesystem;
using orlo_test::updates::ScratchDir;
using orlo_test::updates::write_file;

constexpr uid_t kNobody = 65534;

// installation_of(`executable`) as a user who may not write where root may:
// in a child process that gives up root when the test runs as root.
Installation as_unprivileged_user(const fs::path& executable, const fs::path& dpkg_info) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 &&
        (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)) {
      _exit(2);
    }
    _exit(installation_of(executable, dpkg_info) == Installation::package ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2) << status;
  return WEXITSTATUS(status) == 1 ? Installation::package : Installation::app_folder;
}

TEST(Installation, APackagedCopyIsTheOneDpkgListsOrOneTheUserCannotReplace) {
  struct Case {
    std::string_view name;
    // Prepares the folders below `root` and returns dpkg's list for the package.
    std::function<std::string(const fs::path& root)> prepare;
    Installation expected;
  };
  const Case cases[] = {
      {"the user's own folder, no package", [](const fs::path&) { return std::string(); },
       Installation::app_folder},
      {"dpkg lists the program",
       [](const fs::path& root) {
         return "/.\n" + (root / "apps").string() + "\n" +
                (root / "apps/orlo-client/orlo-client").string() + "\n";
       },
       Installation::package},
      {"dpkg lists the program through a link to its folder",
       [](const fs::path& root) {
         fs::create_directory_symlink(root / "apps", root / "linked");
         return (root / "linked/orlo-client/orlo-client").string() + "\n";
       },
       Installation::package},
      {"the package's program is another copy",
       [](const fs::path& root) {
         return (root / "elsewhere/orlo-client/orlo-client").string() + "\n" +
                (root / "apps/orlo-client/icons").string() + "\n";
       },
       Installation::app_folder},
      {"a folder the user cannot write",
       [](const fs::path& root) {
         fs::permissions(root / "apps/orlo-client", fs::perms(0555));
         return std::string();
       },
       Installation::package},
      {"a folder in a place the user cannot write",
       [](const fs::path& root) {
         fs::permissions(root / "apps", fs::perms(0555));
         return std::string();
       },
       Installation::package},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const auto root = scratch.path();
    const auto folder = root / "apps" / "orlo-client";
    fs::create_directories(folder);
    fs::create_directories(root / "dpkg-info");
    write_file(folder / "orlo-client", "#!/bin/sh\n");
    const auto list = c.prepare(root);
    if (!list.empty()) write_file(root / "dpkg-info" / "orlo-client.list", list);
    // The unprivileged user reaches the folders; it owns them unless a case
    // took its write permission away.
    fs::permissions(root, fs::perms(0755));
    if (geteuid() == 0) {
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
      }
    }
    EXPECT_EQ(as_unprivileged_user(folder / "orlo-client", root / "dpkg-info"), c.expected);
    // ScratchDir removes the folders as root; give them back their write bits.
    fs::permissions(root / "apps", fs::perms(0755));
    fs::permissions(folder, fs::perms(0755));
  }
}

}  // namespace
}  // namespace shell_core::updates

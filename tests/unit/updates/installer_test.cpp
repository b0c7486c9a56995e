// Unpacking and swapping in update archives made by tar, and starting the
// new program once this process lets go.
#include "updates/installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/app_folders.hpp"
#include "support/tools.hpp"
#include "updates/deferred_start.hpp"
#include "updates/folder_swap.hpp"

namespace shell_core::updates {
namespace {

namespace fs = std::filesystem;
using orlo_test::updates::pack_folder;
using orlo_test::updates::read_file;
using orlo_test::updates::run_tool_or_throw;
using orlo_test::updates::ScratchDir;
using orlo_test::updates::snapshot;
using orlo_test::updates::wait_for_file;
using orlo_test::updates::write_app_folder;
using orlo_test::updates::write_file;

// Covers the steps that put a downloaded archive in place: staging beside the installed folder,
// unpacking and checking, swapping the folders and starting the new program. The fixture installs
// version 2.0.0 as apps/orlo-client. An install test creates an UpdateStaging, copies an archive
// into it and calls install_archive, then compares folder snapshots taken before and after. The
// rename fallback is called directly, and the deferred start is tested without the fixture,
// through a marker file that the started program writes.
class Installer : public ::testing::Test {
 protected:
  // The installed folder is the sole entry in apps_. Several tests rely on this: they count the
  // entries and take a second one as a leftover of the update.
  Installer() {
    fs::create_directories(apps_);
    write_app_folder(installed_, "orlo-client", "2.0.0", scratch_.path() / "started");
  }

  // The archive's bytes, written where the staging folder expects the download.
  void stage(const UpdateStaging& staging, const fs::path& archive) {
    // copy_file throws if the target exists, so a staging folder takes one archive.
    fs::copy_file(archive, staging.archive_file());
  }

  // Declared before the two paths, whose initializers are derived from it in this order.
  ScratchDir scratch_;
  fs::path apps_ = scratch_.path() / "apps";
  fs::path installed_ = apps_ / "orlo-client";
};

TEST_F(Installer, SwapsTheUnpackedFolderInForTheInstalledOne) {
  const auto release = scratch_.path() / "release";
  write_app_folder(release, "orlo-client", "2.1.0", scratch_.path() / "started");
  const auto archive = scratch_.path() / "update.tar.gz";
  pack_folder(release, archive);
  const auto before = snapshot(installed_);

  auto staging = UpdateStaging::create_beside(installed_);
  ASSERT_TRUE(staging.ok()) << staging.error().message;
  stage(staging.value(), archive);
  // On success the result is the path where the old folder now lies. That is inside the staging
  // folder, so it disappears when staging is removed below.
  const auto previous = install_archive(staging.value(), installed_, "orlo-client");
  ASSERT_TRUE(previous.ok()) << previous.error().message;

  EXPECT_EQ(snapshot(installed_), snapshot(release));
  EXPECT_EQ(snapshot(previous.value()), before);  // the old folder, kept until the caller lets go
  struct stat info {};
  ASSERT_EQ(stat(installed_.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions. The swapped-in folder has to be
  // open to other users for reading and entering, whatever mode it was unpacked with.
  EXPECT_EQ(info.st_mode & 0777, 0755u);

  staging.value().remove();
  EXPECT_FALSE(fs::exists(previous.value()));
  EXPECT_EQ(std::distance(fs::directory_iterator(apps_), fs::directory_iterator()), 1);
}

TEST_F(Installer, ABrokenOrHostileArchiveChangesNothing) {
  const auto work = scratch_.path() / "work";
  const auto outside = scratch_.path() / "outside";
  fs::create_directories(work);
  fs::create_directories(outside);
  // Packs whatever the arguments name. -P makes tar keep leading "/" and "../" in entry names,
  // which it would otherwise strip, leaving the two escaping cases harmless. The result is the
  // same made.tar each time, so an archive has to be staged before the next one is made.
  const auto tar = [&](std::vector<std::string> arguments) {
    const auto archive = work / "made.tar";
    fs::remove(archive);
    arguments.insert(arguments.begin(), {"tar", "-cPf", archive.string()});
    run_tool_or_throw(arguments);
    return archive;
  };
  // Starts from a complete 2.1.0 folder and lets change spoil one thing, so that the refusal can
  // be put down to that change.
  const auto release = [&](std::string_view name, std::function<void(const fs::path&)> change) {
    const auto folder = work / name;
    write_app_folder(folder, "orlo-client", "2.1.0", scratch_.path() / "started");
    if (change) change(folder);
    const auto archive = work / (std::string(name) + ".tar.gz");
    pack_folder(folder, archive);
    return archive;
  };

  struct Case {
    std::string_view name;
    std::function<fs::path()> make_archive;
    // Compared as a prefix, because some messages go on with a path or with the reason for the
    // failure.
    std::string_view error;
  };
  // The transform puts "../" before the name, so "escape" is stored as "../escape". In the link
  // case the archive first holds "link", a symbolic link to the outside folder, and then
  // "link/planted": an unpacker that followed the link would create outside/planted. The last
  // three archives unpack without trouble and are refused for their program, which must exist, be
  // a regular file and be executable.
  const Case cases[] = {
      {"not an archive",
       [&] {
         write_file(work / "garbage", "this is not a tar file at all");
         return work / "garbage";
       },
       "the update archive cannot be opened: "},
      {"an empty archive",
       [&] {
         fs::create_directories(work / "empty");
         return tar({"-C", (work / "empty").string(), "--files-from", "/dev/null"});
       },
       "the update archive is empty"},
      {"an entry that climbs out",
       [&] {
         write_file(work / "escape", "x");
         return tar({"--transform", "s,^,../,", "-C", work.string(), "escape"});
       },
       "the update archive holds an entry outside its folder: ../escape"},
      {"an absolute entry",
       [&] {
         write_file(outside / "absolute", "x");
         return tar({(outside / "absolute").string()});
       },
       "the update archive holds an entry outside its folder: /"},
      {"a file written through a link",
       [&] {
         fs::create_directories(work / "l1");
         fs::create_directories(work / "l2" / "link");
         fs::create_symlink(outside, work / "l1" / "link");
         write_file(work / "l2" / "link" / "planted", "x");
         return tar(
             {"-C", (work / "l1").string(), "link", "-C", (work / "l2").string(), "link/planted"});
       },
       "cannot unpack link/planted: "},
      {"a named pipe",
       [&] {
         fs::create_directories(work / "p");
         run_tool_or_throw({"mkfifo", (work / "p" / "pipe").string()});
         return tar({"-C", (work / "p").string(), "pipe"});
       },
       "the update archive holds an entry that is not a file, folder or link: pipe"},
      {"no program",
       [&] {
         return release("no-program", [](const fs::path& f) { fs::remove(f / "orlo-client"); });
       },
       "the update archive has no orlo-client program"},
      {"the program is a link",
       [&] {
         return release("linked-program", [](const fs::path& f) {
           fs::remove(f / "orlo-client");
           fs::create_symlink("/bin/sh", f / "orlo-client");
         });
       },
       "the update archive has no orlo-client program"},
      {"the program is not executable",
       [&] {
         return release("plain-program", [](const fs::path& f) {
           fs::permissions(f / "orlo-client", fs::perms(0644));
         });
       },
       "the update's orlo-client is not executable"},
  };

  const auto installed_before = snapshot(installed_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto archive = c.make_archive();
    // Taken after the archive is made, because the absolute case itself writes a file into the
    // outside folder. An earlier snapshot would blame the installer for it.
    const auto outside_before = snapshot(outside);
    {
      // Lives only inside this block, so its destructor has cleaned up by the time the entries are
      // counted below.
      auto staging = UpdateStaging::create_beside(installed_);
      ASSERT_TRUE(staging.ok());
      stage(staging.value(), archive);
      const auto installed = install_archive(staging.value(), installed_, "orlo-client");
      ASSERT_FALSE(installed.ok());
      EXPECT_TRUE(installed.error().message.starts_with(c.error)) << installed.error().message;
    }
    EXPECT_EQ(snapshot(installed_), installed_before);
    EXPECT_EQ(snapshot(outside), outside_before);
    // Only the installed folder is left beside itself: the staging folder is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(apps_), fs::directory_iterator()), 1);
  }
}

// File systems without an atomic exchange get two renames; the second one
// failing puts the installed folder back.
TEST_F(Installer, WithoutAnExchangeTwoRenamesSwapOrAreUndone) {
  const auto before = snapshot(installed_);
  // Made by hand inside apps_, since a rename works only within one file system.
  const auto staging = apps_ / ".orlo-client.update-test";
  const auto replacement = staging / "app";
  write_app_folder(replacement, "orlo-client", "2.1.0", scratch_.path() / "started");
  const auto release = snapshot(replacement);

  // The replacement does not exist, so the installed folder is moved aside first and the second
  // rename then fails. The checks below show that it is moved back and that nothing stays under
  // the ".previous" name, which is formed from the replacement's path.
  const auto missing = swap_by_renames(staging / "missing", installed_);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(
      missing.error().message.starts_with("cannot move the new application folder in place: "))
      << missing.error().message;
  EXPECT_EQ(snapshot(installed_), before);
  EXPECT_FALSE(fs::exists(staging / "missing.previous"));

  const auto previous = swap_by_renames(replacement, installed_);
  ASSERT_TRUE(previous.ok()) << previous.error().message;
  EXPECT_EQ(snapshot(installed_), release);
  EXPECT_EQ(snapshot(previous.value()), before);
}

TEST_F(Installer, RemovesStagingFoldersLeftByAnInterruptedUpdate) {
  // A leftover is recognized by its name, ".orlo-client.update-" and a suffix. It has a folder
  // inside, so removing it has to be recursive. The unrelated neighbour must survive, and the
  // cleaning is done by create_beside itself.
  fs::create_directories(apps_ / ".orlo-client.update-abc123" / "app");
  fs::create_directories(apps_ / "unrelated");
  auto staging = UpdateStaging::create_beside(installed_);
  ASSERT_TRUE(staging.ok());
  EXPECT_FALSE(fs::exists(apps_ / ".orlo-client.update-abc123"));
  EXPECT_TRUE(fs::exists(apps_ / "unrelated"));
}

TEST(DeferredStart, StartsTheProgramDetachedOnlyOnceThisProcessLetsGo) {
  ScratchDir scratch;
  const auto marker = scratch.path() / "started";
  // A path with spaces and shell syntax must reach exec as it is.
  const auto folder = scratch.path() / "app $(touch pwned); 'x'";
  write_app_folder(folder, "orlo-client", "2.1.0", marker);
  {
    // start is destroyed at the end of this block, and that is the moment this process lets go and
    // the program may run.
    auto start = DeferredStart::arrange(folder / "orlo-client");
    ASSERT_TRUE(start.ok()) << start.error().message;
    // The waiter holds the pipe: nothing can have started yet.
    EXPECT_FALSE(fs::exists(marker));
  }
  ASSERT_TRUE(wait_for_file(marker));
  // The program writes its version, session id and parent process id, separated by spaces, as in
  // "2.1.0 4321 1".
  std::istringstream started(read_file(marker));
  std::string version;
  pid_t session = 0;
  pid_t parent = 0;
  started >> version >> session >> parent;
  EXPECT_EQ(version, "2.1.0");
  // A session other than the test's, and a parent other than the test process, show that the
  // program is detached and does not end along with the one that arranged it.
  EXPECT_NE(session, getsid(0));
  EXPECT_NE(parent, getpid());
  // A shell that read the path would have run "touch pwned" in its working folder, so both likely
  // places are checked.
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  EXPECT_FALSE(fs::exists(scratch.path() / "pwned"));
}

}  // namespace
}  // namespace shell_core::updates

// The updater end to end against a real HTTPS update server on loopback:
// check, download, verify with a release key made by minisign, install into a
// temporary installed folder and start the new version.
#include "updates/https_updater.hpp"

#include <gtest/gtest.h>

#include "support/app_folders.hpp"
#include "support/update_fixture.hpp"

namespace shell_core::updates {
namespace {

namespace fs = std::filesystem;
using orlo_test::updates::read_file;
using orlo_test::updates::snapshot;
using orlo_test::updates::UpdateFixture;
using orlo_test::updates::wait_for_file;

// Takes an updater from make_https_updater through check and download_and_install, with the
// server, release key, folders and settings supplied by UpdateFixture. The tests cover the address
// it asks, the settings that stop it from being made, and one complete update. In the complete
// update the callbacks and settings hooks append to one shared list, whose order is compared at
// the end, while folder snapshots show at which point the installed folder changes.
TEST(HttpsUpdater, AsksTheEndpointOfItsProductPlatformAndVersion) {
  UpdateFixture fixture;
  fixture.server().set_routes({{fixture.endpoint_path("tv"), {{"status", 204}}}});
  auto updater = make_https_updater(fixture.settings("tv"));
  ASSERT_TRUE(updater.ok()) << updater.error().message;
  const auto answer = updater.value()->check();
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_TRUE(std::holds_alternative<NoUpdate>(answer.value()));
  // Comparing the whole list also proves that check sent a single request. The path ends in the
  // system, the architecture and the installed version, 2.0.0.
  EXPECT_EQ(fixture.server().requests(), std::vector<std::string>{"/shop/tv/linux/x86_64/2.0.0"});
}

TEST(HttpsUpdater, CannotBeMadeWithSettingsThatCannotWork) {
  UpdateFixture fixture;
  struct Case {
    std::string_view name;
    // Spoils one value in settings that otherwise work. The loop takes fresh settings for each
    // case, so changes do not add up.
    std::function<void(UpdaterSettings&)> change;
    std::string_view error;
  };
  // The endpoint's expected text shows {{arch}} already replaced by x86_64: the address is judged
  // after its placeholders are filled in, when the updater is made and not at the first check.
  const Case cases[] = {
      {"no key", [](UpdaterSettings& s) { s.public_key.clear(); },
       "the update public key does not start with an untrusted comment"},
      {"plain http endpoint",
       [](UpdaterSettings& s) { s.endpoint_template = "http://updates.example/{{arch}}"; },
       "the update endpoint is not an HTTPS address: http://updates.example/x86_64"},
      {"no installed folder", [](UpdaterSettings& s) { s.installed_folder.clear(); },
       "the updater does not know the installed application"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = fixture.settings();
    c.change(settings);
    const auto updater = make_https_updater(settings);
    ASSERT_FALSE(updater.ok());
    EXPECT_EQ(updater.error().message, c.error);
  }
}

TEST(HttpsUpdater, InstallsAVerifiedUpdateAndStartsItOnlyAfterTheProcessEnds) {
  UpdateFixture fixture;
  const auto archive = fixture.make_release("2.1.0");
  // The signed comment names the version and the platform, so the signature vouches for this
  // release on this platform and not just for the archive's bytes. The version has to agree with
  // the one in the manifest below.
  const auto signature = fixture.release_key().sign(
      archive, "version:2.1.0 platform:linux-x86_64 file:" + archive.filename().string());
  fixture.serve(UpdateFixture::manifest("2.1.0", fixture.download_url(archive), signature),
                archive);
  // Both snapshots are taken before the updater runs: one is what the folder must become, the
  // other what it must stay until the swap.
  const auto release_snapshot = snapshot(fixture.root() / "release-2.1.0");
  const auto installed_snapshot = snapshot(fixture.installed_folder());

  std::vector<std::string> events;
  auto settings = fixture.settings();
  settings.before_exit = [&] {
    events.push_back("before exit");
    // The hook (the admin's stops its Shop server) runs before the swap: the
    // installed folder is still the old one.
    EXPECT_EQ(snapshot(fixture.installed_folder()), installed_snapshot);
  };
  settings.release_instance = [&] { events.push_back("release instance"); };
  // Dropping the start stands for this process's end.
  settings.end_process = [&](std::optional<DeferredStart> start) {
    events.push_back("end process");
    EXPECT_TRUE(start.has_value());
    EXPECT_FALSE(fs::exists(fixture.started_marker()));
  };
  auto updater = make_https_updater(settings);
  ASSERT_TRUE(updater.ok()) << updater.error().message;

  const auto answer = updater.value()->check();
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  ASSERT_TRUE(std::holds_alternative<OfferedUpdate>(answer.value()));
  // Refers into answer, which therefore has to outlive the download below.
  const auto& update = std::get<OfferedUpdate>(answer.value());
  EXPECT_EQ(update.version, "2.1.0");

  std::uint64_t received = 0;
  const auto installed = updater.value()->download_and_install(
      update,
      [&](std::uint64_t length, std::optional<std::uint64_t> total) {
        received += length;
        EXPECT_EQ(total, fs::file_size(archive));
        // Only the first piece is recorded, so the expected list does not depend on how many
        // pieces the network delivers.
        if (events.empty()) events.push_back("chunk");
      },
      [&] {
        events.push_back("download finished");
        EXPECT_EQ(snapshot(fixture.installed_folder()), installed_snapshot);
      });
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(received, fs::file_size(archive));
  // The instance is released before the process ends, so the new program does not find it still
  // held when it starts.
  EXPECT_EQ(events, (std::vector<std::string>{"chunk", "download finished", "before exit",
                                              "release instance", "end process"}));

  EXPECT_EQ(snapshot(fixture.installed_folder()), release_snapshot);
  // Nothing but the new folder is left beside it.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(fixture.root() / "apps"), fs::directory_iterator()), 1);
  // The new version runs in a process of its own and may write its marker after
  // download_and_install has returned, so the test waits for the file before reading it.
  ASSERT_TRUE(wait_for_file(fixture.started_marker()));
  EXPECT_TRUE(read_file(fixture.started_marker()).starts_with("2.1.0 "));
}

}  // namespace
}  // namespace shell_core::updates

// The release script's archive, signature and manifest, taken by the real
// updater from a real HTTPS server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/app_folders.hpp"
#include "support/update_fixture.hpp"
#include "updates/https_updater.hpp"
#include "updates/minisign_signature.hpp"
#include "updates/update_libraries.hpp"

namespace shell_core::updates {
namespace {

namespace fs = std::filesystem;
using orlo_test::updates::read_file;
using orlo_test::updates::run_tool;
using orlo_test::updates::snapshot;
using orlo_test::updates::UpdateFixture;
using orlo_test::updates::wait_for_file;
using orlo_test::updates::write_app_folder;

const std::string kScript = ORLO_SCRIPTS_DIR "/release-update";

// Runs the whole path: build a folder, publish it with the script, check the manifest, serve both
// files, then let the updater check, download and install. The server has to be running before the
// script does, because its port is part of the download address that goes into the manifest.
TEST(ReleaseScript, PublishesWhatTheUpdaterInstalls) {
  UpdateFixture fixture;
  const auto app_folder = fixture.root() / "built" / "orlo-client";
  write_app_folder(app_folder, "orlo-client", "2.1.0", fixture.started_marker());
  const auto out = fixture.root() / "published";

  // The notes contain double quotes, so the manifest parses only if the script escapes them. The
  // base address ends in a slash here and has none in the next test; both expect exactly one slash
  // before the archive name.
  const auto run = run_tool(
      {kScript, "--role", "client", "--version", "2.1.0", "--base-url",
       fixture.server().url("/releases/"), "--key", fixture.release_key().secret_file().string(),
       "--public-key", fixture.release_key().public_file().string(), "--app-folder",
       app_folder.string(), "--notes", "Faster \"tills\"", "--out", out.string()});
  ASSERT_EQ(run.status, 0) << run.output;

  const std::string name = "orlo-client-2.1.0-linux-x86_64.tar.gz";
  const auto manifest = nlohmann::json::parse(read_file(out / "orlo-client-linux-x86_64.json"));
  EXPECT_EQ(manifest["version"], "2.1.0");
  EXPECT_EQ(manifest["notes"], "Faster \"tills\"");
  // The publication time differs on each run, so only its length is compared: 20 characters, in
  // whole seconds with a closing Z.
  EXPECT_EQ(manifest["pub_date"].get<std::string>().size(),
            std::string("2024-05-01T10:00:00Z").size());
  const auto& download = manifest["platforms"]["linux-x86_64"];
  EXPECT_EQ(download["url"], fixture.server().url("/releases/" + name));

  // The signature travels inside the manifest, and it is read here with the updater's own parser
  // rather than by comparing text.
  const auto signature = parse_manifest_signature(download["signature"].get<std::string>());
  ASSERT_TRUE(signature.ok()) << signature.error().message;
  EXPECT_EQ(signature.value().algorithm, SignatureAlgorithm::prehashed);
  // The trusted comment is itself covered by a minisign signature, so the version, product,
  // platform and file name in it cannot be changed without breaking verification.
  EXPECT_EQ(signature.value().trusted_comment,
            "version:2.1.0 product:client platform:linux-x86_64 file:" + name);

  // The manifest is served as parsed and dumped again, which may change its spacing but not its
  // values. The archive is served from the published file itself, because its signature holds only
  // for those exact bytes.
  fixture.server().set_routes({
      {fixture.endpoint_path(), {{"status", 200}, {"body", manifest.dump()}}},
      {"/releases/" + name, {{"status", 200}, {"file", (out / name).string()}}},
  });
  auto updater = make_https_updater(fixture.settings());
  ASSERT_TRUE(updater.ok()) << updater.error().message;
  const auto answer = updater.value()->check();
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  // Stops the test here if the answer holds another alternative, since std::get below would throw
  // on it.
  ASSERT_TRUE(std::holds_alternative<OfferedUpdate>(answer.value()));
  const auto installed =
      updater.value()->download_and_install(std::get<OfferedUpdate>(answer.value()), {}, {});
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  // Equal snapshots show that contents, link targets and permission bits all came through packing,
  // download and unpacking, with no file added or lost.
  EXPECT_EQ(snapshot(fixture.installed_folder()), snapshot(app_folder));
  // The marker's path was written into the app folder above. The program runs as a separate
  // process, so its marker can appear some time after the install returns.
  ASSERT_TRUE(wait_for_file(fixture.started_marker()));
}

// The platform a release is signed for is the one its program is built for,
// whatever machine publishes it.
TEST(ReleaseScript, PublishesAFolderBuiltForAnotherMachineForThatMachine) {
  // Only the script runs in this test. No updater is made and the program is never started, as its
  // code is still this machine's and just its header names another.
  UpdateFixture fixture;
  const auto app_folder = fixture.root() / "built" / "orlo-client";
  write_app_folder(app_folder, "orlo-client", "2.1.0", fixture.started_marker());
  // Changed before the script runs, so the aarch64 names expected below can come only from the
  // program's header and not from the machine running the test.
  orlo_test::updates::set_elf_machine(app_folder / "orlo-client",
                                      orlo_test::updates::kElfMachineAarch64);
  const auto out = fixture.root() / "published";
  // Leaves out the public key and the notes, which shows that the script publishes without them.
  const auto run =
      run_tool({kScript, "--role", "client", "--version", "2.1.0", "--base-url",
                "https://u.example/r", "--key", fixture.release_key().secret_file().string(),
                "--app-folder", app_folder.string(), "--out", out.string()});
  ASSERT_EQ(run.status, 0) << run.output;

  const std::string name = "orlo-client-2.1.0-linux-aarch64.tar.gz";
  const auto manifest = nlohmann::json::parse(read_file(out / "orlo-client-linux-aarch64.json"));
  const auto& download = manifest["platforms"]["linux-aarch64"];
  EXPECT_EQ(download["url"], "https://u.example/r/" + name);
  const auto signature = parse_manifest_signature(download["signature"].get<std::string>());
  ASSERT_TRUE(signature.ok()) << signature.error().message;
  // The platform in the signed comment has to agree with the one in the manifest key and in the
  // file name.
  EXPECT_EQ(signature.value().trusted_comment,
            "version:2.1.0 product:client platform:linux-aarch64 file:" + name);
}

TEST(ReleaseScript, RefusesWhatTheUpdaterWouldRefuse) {
  UpdateFixture fixture;
  const auto app_folder = fixture.root() / "built" / "orlo-client";
  write_app_folder(app_folder, "orlo-client", "2.1.0", fixture.started_marker());
  // A program that is no machine's: the updater would never install it.
  const auto script_folder = fixture.root() / "built" / "script";
  // Starts as a complete folder, so the replaced program is the only thing wrong with it.
  write_app_folder(script_folder, "orlo-client", "2.1.0", fixture.started_marker());
  orlo_test::updates::write_file(script_folder / "orlo-client", "#!/bin/sh\nexit 0\n");
  // Without its update libraries an installed copy could not check again.
  const auto no_libraries_folder = fixture.root() / "built" / "no-libraries";
  write_app_folder(no_libraries_folder, "orlo-client", "2.1.0", fixture.started_marker());
  fs::remove(no_libraries_folder / std::string(kUpdateLibrariesFile));
  struct Case {
    std::string_view name;
    std::string role, version, base_url;
    fs::path folder;
  };
  // Each case departs in one place from arguments like those the tests above publish with, so a
  // refusal can be put down to that one change. The "tv" case uses a known role with a folder that
  // holds only orlo-client.
  const Case cases[] = {
      {"a version the updater cannot read", "client", "v2.1", "https://u.example/r", app_folder},
      {"a plain HTTP download address", "client", "2.1.0", "http://u.example/r", app_folder},
      {"an unknown role", "kiosk", "2.1.0", "https://u.example/r", app_folder},
      {"a folder without the role's program", "tv", "2.1.0", "https://u.example/r", app_folder},
      {"a program that is not an ELF executable", "client", "2.1.0", "https://u.example/r",
       script_folder},
      {"a folder without the update libraries module", "client", "2.1.0", "https://u.example/r",
       no_libraries_folder},
  };
  // All cases share one output folder. Files left behind by one case would therefore make the
  // later ones fail as well; the first failure is the one to look at.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = fixture.root() / "out";
    const auto run = run_tool({kScript, "--role", c.role, "--version", c.version, "--base-url",
                               c.base_url, "--key", fixture.release_key().secret_file().string(),
                               "--app-folder", c.folder.string(), "--out", out.string()});
    EXPECT_NE(run.status, 0);
    // A missing folder and an empty one both pass, but a single leftover file fails, so a refusal
    // may not publish a part. Existence is tested first because is_empty throws on a path that is
    // not there.
    EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out)) << run.output;
  }
}

}  // namespace
}  // namespace shell_core::updates

// The update flow with the platform's test double for windows and dialogs, and
// everything else real: an HTTPS update server on loopback, releases signed
// by Debian's minisign, and an installed application folder on disk.
#include "updates/update_flow.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "fake_application.hpp"
#include "lib/menu_events.hpp"
#include "manifest/identity.hpp"
#include "shell_core/build_info.hpp"
#include "support/app_folders.hpp"
#include "support/update_fixture.hpp"
#include "updates/base64_text.hpp"
#include "updates/download_progress.hpp"
#include "updates/https_updater.hpp"
#include "updates/release_updater.hpp"
#include "updates/update_messages.hpp"

namespace shell_core::updates {
namespace {

namespace fs = std::filesystem;
using orlo_test::FakeApplication;
using orlo_test::updates::base64;
using orlo_test::updates::MinisignKeyPair;
using orlo_test::updates::read_file;
using orlo_test::updates::ScratchDir;
using orlo_test::updates::SignatureFormat;
using orlo_test::updates::snapshot;
using orlo_test::updates::UpdateFixture;
using orlo_test::updates::wait_for_file;
using orlo_test::updates::write_file;
using shell_platform::DialogKind;

// The fixed start of a repaint script. The install test checks that each script begins with this
// and ends with the megabyte unit, so only the text between them may vary.
constexpr std::string_view kScriptPrefix =
    "var e=document.getElementById(\"downloaded\");if(e)e.textContent=\"";

// Shared ground for the flow tests: a server with an installed 2.0.0 folder, and a fake
// application with a root of its own. The fake is declared after its root folder because it is
// built from that path, and it is destroyed before the folder is removed.
class UpdateFlow : public ::testing::Test {
 protected:
  // Makes a factory for the real HTTPS updater on the fixture's settings, with an optional last
  // change to them. The role is ignored: the product stays "client" even when a test runs the flow
  // as admin, so the request still reaches the path that serve() fills. The factory keeps a
  // pointer to the fixture and must not outlive it.
  UpdaterFactory factory(std::function<void(UpdaterSettings&)> change = {}) {
    return [this, change](shell_platform::Application&, state::Role) {
      auto settings = fixture_.settings();
      if (change) change(settings);
      return make_https_updater(std::move(settings));
    };
  }

  // The trusted comment has to name both version and platform. The refusal cases below show that
  // an updater rejects an archive whose comment lacks the platform or names another version.
  std::string signed_release(const fs::path& archive, std::string_view version) {
    return fixture_.release_key().sign(
        archive, "version:" + std::string(version) + " platform:linux-x86_64");
  }

  // Serves a signed release of `version` as the offered update.
  void offer_release(std::string_view version) {
    // The archive must exist before it is signed, since the signature covers its bytes, and the
    // manifest then carries that signature.
    const auto archive = fixture_.make_release(version);
    fixture_.serve(UpdateFixture::manifest(version, fixture_.download_url(archive),
                                           signed_release(archive, version)),
                   archive);
  }

  // Counts what lies in the folder that holds the installed application. One means only the
  // application itself; a staging or backup folder left there would raise the count.
  std::size_t entries_beside_installed() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(fixture_.root() / "apps"), fs::directory_iterator()));
  }

  UpdateFixture fixture_;
  ScratchDir app_root_;
  FakeApplication app_{app_root_.path()};
};

// Three answers lead to the same message: no content, the installed version and an older one. Both
// manifests are complete and signed, so the version alone is what makes them no update.
TEST_F(UpdateFlow, SaysUpToDateWhenNothingNewerIsOffered) {
  const auto archive = fixture_.make_release("2.0.0");
  struct Case {
    std::string_view name;
    nlohmann::json route;
  };
  // The cases route only the endpoint and never the archive, because an up-to-date answer must not
  // lead to a download.
  const Case cases[] = {
      {"no content", {{"status", 204}}},
      {"the installed version",
       {{"status", 200},
        {"body", UpdateFixture::manifest("2.0.0", fixture_.download_url(archive),
                                         signed_release(archive, "2.0.0"))
                     .dump()}}},
      {"an older version",
       {{"status", 200},
        {"body", UpdateFixture::manifest("1.9.0", fixture_.download_url(archive),
                                         signed_release(archive, "1.9.0"))
                     .dump()}}},
  };
  const auto installed = snapshot(fixture_.installed_folder());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case, so that the dialog count starts from zero.
    FakeApplication app(app_root_.path());
    fixture_.server().set_routes({{fixture_.endpoint_path(), c.route}});
    run_update_flow(app, state::Role::client, factory());
    ASSERT_EQ(app.dialogs().size(), 1u);
    EXPECT_EQ(app.dialogs()[0].text, "You're up to date. (v2.0.0)");
    EXPECT_EQ(app.dialogs()[0].kind, DialogKind::info);
    EXPECT_FALSE(app.window("update-progress"));
    EXPECT_EQ(snapshot(fixture_.installed_folder()), installed);
  }
}

// Passes everything to the real updater, and lets the test look at the
// progress window just before the end of the download closes it.
class ObservedUpdater final : public Updater {
 public:
  ObservedUpdater(std::unique_ptr<Updater> inner, std::function<void()> at_download_end)
      : inner_(std::move(inner)), at_download_end_(std::move(at_download_end)) {}
  shell_platform::Result<ManifestAnswer> check() override { return inner_->check(); }
  Installation installation() const override { return inner_->installation(); }
  shell_platform::Result<void> download_and_install(
      const OfferedUpdate& update, const ChunkCallback& on_chunk,
      const std::function<void()>& on_download_finished) override {
    // The observer runs first because the flow's own callback closes the window. If the download
    // fails before its end is reported, neither of them runs.
    return inner_->download_and_install(update, on_chunk, [&] {
      at_download_end_();
      on_download_finished();
    });
  }

 private:
  std::unique_ptr<Updater> inner_;
  std::function<void()> at_download_end_;
};

// Runs the whole update twice, with and without a progress window, and expects the same installed
// result. A window that cannot open must cost the user the progress display only, not the update.
TEST_F(UpdateFlow, InstallsOnConsentWithAProgressWindowAndStartsTheNewVersion) {
  struct Case {
    std::string_view name;
    bool window_can_open;
  };
  for (const Case c : {Case{"with a progress window", true},
                       Case{"when the progress window cannot open", false}}) {
    SCOPED_TRACE(c.name);
    // Each case needs its own fixture: the first run replaces the installed 2.0.0 folder with
    // 2.1.0, which would leave the second run with nothing to update.
    UpdateFixture fixture;
    // 3 * 1048576 is 3145728 bytes of random media, which makes the download long enough for a
    // meaningful progress text.
    const auto archive = fixture.make_release("2.1.0", 3 * 1048576);
    fixture.serve(UpdateFixture::manifest(
                      "2.1.0", fixture.download_url(archive),
                      fixture.release_key().sign(archive, "version:2.1.0 platform:linux-x86_64")),
                  archive);
    // Taken from the unpacked release folder, so the later comparison shows that packing, download
    // and installation together lose or change nothing.
    const auto release = snapshot(fixture.root() / "release-2.1.0");

    FakeApplication app(app_root_.path());
    app.fail_window_creation(!c.window_can_open);
    app.queue_answer(true);
    bool ended = false;
    // Holds a copy of the window's state, because the window itself is closed by the time the flow
    // returns. It stays empty when no window was created.
    std::optional<orlo_test::FakeWindow> window_at_download_end;
    run_update_flow(app, state::Role::client, [&](shell_platform::Application&, state::Role) {
      auto settings = fixture.settings();
      // Stands in for the end of the process and checks the state at that moment: the progress
      // window is gone, yet one loop hold remains. Without that hold the closing of the last
      // window could end the loop early.
      settings.end_process = [&](std::optional<DeferredStart>) {
        ended = true;
        EXPECT_FALSE(app.has_window("update-progress"));
        EXPECT_EQ(app.loop_holds(), 1) << "the loop runs on until the process ends";
      };
      auto updater = make_https_updater(std::move(settings));
      // A failure to make the updater is passed on unchanged, since there is no value to wrap.
      if (!updater) return updater;
      return shell_platform::Result<std::unique_ptr<Updater>>(std::make_unique<ObservedUpdater>(
          std::move(updater.value()),
          [&] { window_at_download_end = app.window("update-progress"); }));
    });

    const auto dialogs = app.dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    const auto& consent = dialogs[0];
    EXPECT_EQ(consent.text,
              "Update available: v2.1.0\nInstalled: v2.0.0\n\nThe app will close, install, and "
              "reopen itself. If it does not reopen on its own, start it again.");
    EXPECT_EQ(consent.kind, DialogKind::info);
    EXPECT_EQ(consent.first_button, "Install now");
    EXPECT_EQ(consent.second_button, "Later");
    EXPECT_EQ(consent.loop_holds, 1) << "held before the answer can come";
    EXPECT_TRUE(ended);
    // The installed folder must now equal the release exactly, so files left over from 2.0.0 would
    // fail this as much as missing ones.
    EXPECT_EQ(snapshot(fixture.installed_folder()), release);
    // The new version runs as a separate process, so its marker may appear after the flow returns.
    // The program writes a ".part" file and renames it, so a marker that exists is already
    // complete.
    ASSERT_TRUE(wait_for_file(fixture.started_marker()));
    // The marker holds the version, the session id and the parent's process id, parted by spaces.
    // The space in the expected start ends the version, so a longer number such as 2.1.01 would
    // not pass.
    EXPECT_TRUE(read_file(fixture.started_marker()).starts_with("2.1.0 "));

    if (!c.window_can_open) {
      EXPECT_FALSE(window_at_download_end);
      // The consent is the only logged action, so a window that failed to open is neither changed
      // nor closed later.
      EXPECT_EQ(app.log(), std::vector<std::string>{"ask " + consent.text});
      continue;
    }
    // The whole log is compared, which fixes the order as well: consent comes before the window,
    // and the window is closed once.
    EXPECT_EQ(app.log(),
              (std::vector<std::string>{"ask " + consent.text, "create update-progress",
                                        "remove menu update-progress", "close update-progress"}));
    ASSERT_TRUE(window_at_download_end);
    const auto& options = window_at_download_end->options;
    EXPECT_EQ(options.url, app.page_url("update-progress.html"));
    EXPECT_EQ(options.title, "Downloading update\u2026");
    EXPECT_EQ(options.width, 360);
    EXPECT_EQ(options.height, 150);
    EXPECT_FALSE(options.resizable);
    EXPECT_FALSE(options.minimizable);
    EXPECT_FALSE(options.maximizable);
    EXPECT_TRUE(options.always_on_top);
    EXPECT_TRUE(options.centered);
    EXPECT_TRUE(window_at_download_end->menu_removed);

    // Every repaint replaces the "downloaded" line; the last one shows the
    // whole download.
    const auto& scripts = window_at_download_end->scripts;
    // Without this check the loop below would pass with no repaint at all.
    ASSERT_FALSE(scripts.empty());
    for (const auto& script : scripts) {
      EXPECT_TRUE(script.starts_with(kScriptPrefix) && script.ends_with(" MB\";")) << script;
    }
    // Passing the file size as both the part and the whole gives the text of a finished download,
    // which the last repaint must show.
    const auto total_text = progress_text(fs::file_size(archive), fs::file_size(archive));
    EXPECT_EQ(scripts.back(), progress_script(total_text));
    // All of it: the part downloaded is the whole, 3 MiB of media and the
    // folder's programs.
    const auto of = total_text.find(" of ");
    ASSERT_NE(of, std::string::npos) << total_text;
    // Compares the two amounts around " of ", which is four characters long. For a text such as
    // "3.1 of 3.1 MB" the separator is at 3, so the left side becomes "3.1 MB" and the right side,
    // from position 7, is "3.1 MB" too.
    EXPECT_EQ(total_text.substr(0, of) + " MB", total_text.substr(of + 4)) << total_text;
    EXPECT_GE(fs::file_size(archive), 3u * 1048576u);
  }
}

// A copy that the package manager updates learns of the new version from the
// update server and says who installs it; nothing is downloaded.
TEST_F(UpdateFlow, APackagedCopyNamesTheUpdateAndDownloadsNothing) {
  offer_release("2.1.0");
  const auto installed = snapshot(fixture_.installed_folder());
  // Marks the copy as owned by the package manager. The hook fails the test if it runs, because a
  // copy that installs nothing has no reason to prepare for an exit.
  const auto packaged = [](UpdaterSettings& settings) {
    settings.installation = Installation::package;
    settings.before_exit = [] { ADD_FAILURE() << "the before-exit hook ran"; };
  };
  // The flow runs as admin, but the factory's settings keep the client product, so the request
  // goes to the client endpoint that was served.
  run_update_flow(app_, state::Role::admin, factory(packaged));

  ASSERT_EQ(app_.dialogs().size(), 1u);
  EXPECT_EQ(app_.dialogs()[0].text,
            "Update available: v2.1.0\nInstalled: v2.0.0\n\nThis copy is updated through the "
            "system's package manager, with the computer's other software updates. If the new "
            "version does not arrive, contact Orlo support.");
  EXPECT_EQ(app_.dialogs()[0].kind, DialogKind::info);
  EXPECT_TRUE(app_.dialogs()[0].first_button.empty()) << "a message with OK only";
  EXPECT_FALSE(app_.window("update-progress"));

  // Even asked directly, the updater of a packaged copy downloads nothing.
  auto updater = factory(packaged)(app_, state::Role::admin);
  ASSERT_TRUE(updater.ok());
  // The check must still work for a packaged copy, and its answer supplies the offered update that
  // the next call needs. std::get throws if the answer is of another kind.
  const auto answer = updater.value()->check();
  ASSERT_TRUE(answer.ok());
  const auto refused = updater.value()->download_and_install(
      std::get<OfferedUpdate>(answer.value()), [](std::uint64_t, std::optional<std::uint64_t>) {},
      [] {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "this copy is updated through the system's package manager");

  // Exactly two requests, one from the flow and one from the direct check above. A download would
  // add a third with another path.
  EXPECT_EQ(fixture_.server().requests(), std::vector<std::string>(2, fixture_.endpoint_path()));
  EXPECT_EQ(snapshot(fixture_.installed_folder()), installed);
  EXPECT_EQ(entries_beside_installed(), 1u);
}

// Declining must undo the loop hold taken before the question and leave the disk alone. The single
// request is the check itself, which shows that the archive is not fetched before the user agrees.
TEST_F(UpdateFlow, LaterLeavesEverythingAsItWas) {
  offer_release("2.1.0");
  const auto installed = snapshot(fixture_.installed_folder());
  app_.queue_answer(false);
  run_update_flow(app_, state::Role::client, factory());
  EXPECT_EQ(app_.dialogs().size(), 1u);
  EXPECT_EQ(app_.loop_holds(), 0);
  EXPECT_FALSE(app_.window("update-progress"));
  EXPECT_EQ(fixture_.server().requests(), std::vector<std::string>{fixture_.endpoint_path()});
  EXPECT_EQ(snapshot(fixture_.installed_folder()), installed);
}

// Every way an update can be refused. In each the installed folder stays as it
// was, nothing is started, the user sees the dialog of the failure's kind,
// and the technician's log names the actual cause.
TEST_F(UpdateFlow, ARefusedUpdateChangesNothing) {
  // A second, valid key pair that the updater's settings do not name, for a signature that is
  // sound but comes from the wrong signer.
  const MinisignKeyPair other_key(fixture_.root(), "other");
  const auto archive = fixture_.make_release("2.1.0");
  // The correct signature for the 2.1.0 archive. Many cases reuse it and spoil just one other
  // thing, so that the logged cause can be tied to that one change.
  const auto good = signed_release(archive, "2.1.0");

  const auto tampered = fixture_.root() / "tampered.tar.gz";
  auto bytes = read_file(archive);
  // Flips one bit in the middle byte, for example 0x41 to 0x61. The length stays the same, so the
  // size gives no hint and the signature has to catch the change.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
  write_file(tampered, bytes);

  // Newer than the installed 2.0.0 but older than the offered 2.1.0. It can therefore be refused
  // only by comparing the signed version with the offer, not with the installed version.
  const auto old_release = fixture_.make_release("2.0.5");
  const auto not_an_archive = fixture_.root() / "not-an-archive.tar.gz";
  write_file(not_an_archive, "plain text, signed but not a tar file\n");
  // Releases whose program was changed after it was built.
  const auto release_with = [&](std::string_view name,
                                std::function<void(const fs::path&)> change) {
    const auto folder = fixture_.root() / ("release-" + std::string(name));
    orlo_test::updates::write_app_folder(folder, "orlo-client", "2.1.0", fixture_.started_marker());
    // The change is made before packing, so the archive is signed in its altered state and passes
    // the signature check. The refusal then has to come from looking at the program inside.
    change(folder / "orlo-client");
    const auto packed = fixture_.root() / (std::string(name) + ".tar.gz");
    orlo_test::updates::pack_folder(folder, packed);
    return packed;
  };
  const auto no_program = release_with("no-program", [](const fs::path& p) { fs::remove(p); });
  // A program built for another machine: an ELF header naming AArch64.
  const auto other_machine = release_with("other-machine", [](const fs::path& p) {
    orlo_test::updates::set_elf_machine(p, orlo_test::updates::kElfMachineAarch64);
  });

  // Returns the text with the line at a zero-based index replaced. In a minisign file, index 1 is
  // the signature and index 2 the trusted comment. An index past the end changes no line, and each
  // line returned ends in a newline.
  const auto with_line = [](const std::string& text, std::size_t index, std::string_view line) {
    std::istringstream input(text);
    std::string joined;
    std::size_t i = 0;
    for (std::string current; std::getline(input, current); ++i) {
      joined += (i == index ? std::string(line) : current) + "\n";
    }
    return joined;
  };
  // Turns the label of a legacy signature into that of a prehashed one. The decoded line starts
  // with two algorithm letters, "Ed" for legacy and "ED" for prehashed, so changing the second is
  // enough. The label then passes, and the signature itself must fail to match.
  const auto relabelled_as_prehashed = [&](const std::string& text) {
    std::istringstream input(text);
    std::string line;
    std::getline(input, line);
    std::getline(input, line);
    auto raw = decode_base64(line).value();
    raw[1] = 'D';
    return with_line(text, 1, base64(std::string(raw.begin(), raw.end())));
  };

  // Serves a manifest offering 2.1.0 with `signature` for `file` at `url_path`.
  const auto offer = [&](std::string_view signature, const fs::path& file,
                         std::string url_path = "/download/update.tar.gz") {
    // The archive is routed at one fixed path, whatever address the manifest names. Giving another
    // url_path therefore offers a download that the server does not have.
    fixture_.server().set_routes(
        {{fixture_.endpoint_path(),
          {{"status", 200},
           {"body",
            UpdateFixture::manifest("2.1.0", fixture_.server().url(url_path), signature).dump()}}},
         {"/download/update.tar.gz", {{"status", 200}, {"file", file.string()}}}});
  };

  // One way to be refused: what the server offers, an optional change to the settings, the kind of
  // the final dialog and a piece of the log that names the cause.
  struct Case {
    std::string_view name;
    // Called just before the case runs, not when the table is built, because all cases share one
    // server and its routes.
    std::function<void()> serve;
    std::function<void(UpdaterSettings&)> change_settings;
    DialogKind kind;  // warning: the check failed; error: the download or install did
    // Searched for as part of the captured log. Several causes stop where a key, size or path
    // would follow, since that part varies between runs.
    std::string_view cause;
  };
  const Case cases[] = {
      {"tampered archive",
       [&] { offer(good, tampered); },
       {},
       DialogKind::error,
       "the signature does not match the downloaded file"},
      {"signed with another key",
       [&] { offer(other_key.sign(archive, "version:2.1.0"), archive); },
       {},
       DialogKind::error,
       "the signature was made with key "},
      {"legacy algorithm",
       [&] {
         offer(fixture_.release_key().sign(archive, "version:2.1.0", SignatureFormat::legacy),
               archive);
       },
       {},
       DialogKind::error,
       "the signature uses the legacy algorithm"},
      {"legacy signature relabelled as prehashed",
       [&] {
         offer(relabelled_as_prehashed(
                   fixture_.release_key().sign(archive, "version:2.1.0", SignatureFormat::legacy)),
               archive);
       },
       {},
       DialogKind::error,
       "the signature does not match the downloaded file"},
      {"truncated signature",
       [&] { offer(good.substr(0, good.size() / 2), archive); },
       {},
       DialogKind::error,
       "the signature is truncated"},
      {"signature of another file",
       [&] { offer(signed_release(old_release, "2.1.0"), archive); },
       {},
       DialogKind::error,
       "the signature does not match the downloaded file"},
      {"edited trusted comment",
       [&] { offer(with_line(good, 2, "trusted comment: version:2.1.0 edited"), archive); },
       {},
       DialogKind::error,
       "the signature's trusted comment is not covered by its global signature"},
      {"an older signed release offered as newer",
       [&] { offer(signed_release(old_release, "2.0.5"), old_release); },
       {},
       DialogKind::error,
       "the signature is for version 2.0.5, but the update offers 2.1.0"},
      {"signed, but not an archive",
       [&] { offer(signed_release(not_an_archive, "2.1.0"), not_an_archive); },
       {},
       DialogKind::error,
       "the update archive cannot be opened"},
      {"signed, but without the program",
       [&] { offer(signed_release(no_program, "2.1.0"), no_program); },
       {},
       DialogKind::error,
       "the update archive has no orlo-client program"},
      {"signed for another platform",
       [&] {
         // The version is right and only the platform is wrong, so the refusal must come from the
         // platform check.
         offer(fixture_.release_key().sign(archive, "version:2.1.0 platform:linux-aarch64"),
               archive);
       },
       {},
       DialogKind::error,
       "the signature is for platform linux-aarch64, but this program runs on linux-x86_64"},
      {"signed without a platform",
       [&] { offer(fixture_.release_key().sign(archive, "version:2.1.0"), archive); },
       {},
       DialogKind::error,
       "the signature's trusted comment names no platform"},
      {"signed, but the program is for another machine",
       [&] { offer(signed_release(other_machine, "2.1.0"), other_machine); },
       {},
       DialogKind::error,
       "the update's orlo-client is for 64-bit AArch64, not for this "},
      {"larger than an update may be", [&] { offer(good, archive); },
       [&](UpdaterSettings& settings) { settings.max_download_bytes = fs::file_size(archive) - 1; },
       DialogKind::error, "the download announces "},
      {"larger than an update may be, its length not announced",
       [&] {
         auto routes = nlohmann::json::object();
         routes[fixture_.endpoint_path()] = {
             {"status", 200},
             {"body",
              UpdateFixture::manifest("2.1.0", fixture_.server().url("/chunked"), good).dump()}};
         // A chunked reply carries no total length, so the limit cannot be applied up front and
         // has to be enforced while bytes arrive. With the limit one byte below the file size, the
         // very last byte is what exceeds it.
         routes["/chunked"] = {{"status", 200}, {"file", archive.string()}, {"chunked", true}};
         fixture_.server().set_routes(routes);
       },
       [&](UpdaterSettings& settings) { settings.max_download_bytes = fs::file_size(archive) - 1; },
       DialogKind::error, "the download sent more than the "},
      {"more than the disk can spare", [&] { offer(good, archive); },
       [&](UpdaterSettings& settings) {
         // As if the whole disk were the shop's.
         settings.keep_free_bytes = fs::space(fixture_.root()).capacity;
       },
       DialogKind::error, "not enough free space for the update beside "},
      {"download not found",
       [&] { offer(good, archive, "/download/missing.tar.gz"); },
       {},
       DialogKind::error,
       "404"},
      {"plain HTTP download address",
       [&] {
         // An unencrypted address is refused during the check, before the user is asked. That is
         // why this case expects the warning and no download route is needed.
         fixture_.server().set_routes(
             {{fixture_.endpoint_path(),
               {{"status", 200},
                {"body", UpdateFixture::manifest("2.1.0", "http://127.0.0.1:9/update.tar.gz", good)
                             .dump()}}}});
       },
       {},
       DialogKind::warning,
       "the update's download address is not an HTTPS address"},
      {"server error",
       [&] {
         fixture_.server().set_routes({{fixture_.endpoint_path(), {{"status", 500}}}});
       },
       {},
       DialogKind::warning,
       "update endpoint did not respond with a successful status code"},
      {"missing signature",
       [&] {
         // Starts from a complete manifest and removes just one field, so nothing else in it can
         // be the reason for the refusal.
         auto manifest = UpdateFixture::manifest("2.1.0", fixture_.download_url(archive), good);
         manifest["platforms"]["linux-x86_64"].erase("signature");
         fixture_.server().set_routes(
             {{fixture_.endpoint_path(), {{"status", 200}, {"body", manifest.dump()}}}});
       },
       {},
       DialogKind::warning,
       "the `signature` field was not set on the updater response"},
      {"a server certificate the updater does not trust", [&] { offer(good, archive); },
       [](UpdaterSettings& settings) { settings.certificate_authority.reset(); },
       DialogKind::warning, "the update check failed: request to "},
  };

  // Taken once before the loop. As each case must leave the folder unchanged, the same snapshot
  // serves them all.
  const auto installed = snapshot(fixture_.installed_folder());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    FakeApplication app(app_root_.path());
    // Agrees to the update in advance. In the warning cases the check fails before the question,
    // so the answer is not used.
    app.queue_answer(true);
    // The dialog shows a general text, while the actual cause goes to standard error. It is
    // captured here so that the two can be checked separately.
    testing::internal::CaptureStderr();
    run_update_flow(app, state::Role::client, factory(c.change_settings));
    const auto log = testing::internal::GetCapturedStderr();

    const auto dialogs = app.dialogs();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().kind, c.kind);
    if (c.kind == DialogKind::warning) {
      EXPECT_EQ(dialogs.size(), 1u);
      EXPECT_EQ(dialogs.back().text,
                "Could not reach the update server. Check the internet connection and try again. "
                "Contact Orlo support.");
      EXPECT_EQ(app.log().size(), 1u);  // no progress window either
      EXPECT_EQ(dialogs.back().loop_holds, 0) << "nothing was accepted yet";
    } else {
      EXPECT_EQ(dialogs.size(), 2u);  // the consent, then the failure
      EXPECT_EQ(dialogs.back().text,
                "The update could not be downloaded or verified. No changes were made. Contact "
                "Orlo support.");
      EXPECT_EQ(dialogs.back().loop_holds, 1) << "the failure shows even with no window open";
      const auto actions = app.log();
      // The log must show the close, and the window must be gone as well; the second check alone
      // would also pass if no window had ever opened.
      EXPECT_NE(std::find(actions.begin(), actions.end(), "close update-progress"), actions.end());
      EXPECT_FALSE(app.has_window("update-progress"));
    }
    EXPECT_NE(log.find(c.cause), std::string::npos) << log;
    EXPECT_EQ(app.loop_holds(), 0);
    EXPECT_EQ(snapshot(fixture_.installed_folder()), installed);
    // Looks beside the installed folder for leftovers of a half-done installation, which the
    // snapshot of the folder itself would not show.
    EXPECT_EQ(entries_beside_installed(), 1u);
    // The marker is written by an application's program when it starts, so its absence shows that
    // no version was launched.
    EXPECT_FALSE(fs::exists(fixture_.started_marker()));
  }
}

// Holds the first check inside its factory, asks for two more, and then lets it finish. The number
// of factory calls tells whether the extra requests were dropped or merely delayed.
TEST_F(UpdateFlow, RunsOneCheckAtATime) {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  bool release = false;
  // Reports its arrival and waits until released. The wait gives up the mutex, so the test can
  // read the count meanwhile. It then returns an error, which ends the flow with the
  // unreachable-server warning and no network use. Since the flag stays set, a later call passes
  // straight through.
  const UpdaterFactory blocking = [&](shell_platform::Application&, state::Role) {
    std::unique_lock lock(mutex);
    ++calls;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return shell_platform::Result<std::unique_ptr<Updater>>(shell_platform::Error{"offline"});
  };
  // Polls for at most 30 seconds, so a check that hangs fails the test instead of blocking it.
  const auto wait_until_idle = [] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (update_check_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !update_check_running();
  };

  testing::internal::CaptureStderr();
  start_update_check(app_, state::Role::client, blocking);
  {
    std::unique_lock lock(mutex);
    // Waits until the first check is really inside the factory; otherwise the requests below might
    // not meet a running check.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls == 1; }));
  }
  EXPECT_TRUE(update_check_running());
  // Chosen again while the first check runs: dropped, not queued.
  start_update_check(app_, state::Role::client, blocking);
  // Another role is dropped too: one running check blocks them all.
  start_update_check(app_, state::Role::admin, blocking);
  {
    std::lock_guard lock(mutex);
    // Set under the mutex, so the waiting factory cannot miss the change between testing the flag
    // and going to sleep.
    release = true;
    changed.notify_all();
  }
  // The check has to be over before the calls are counted, because a queued one could still
  // arrive. The factory also refers to this test's local variables, so it must not run past their
  // end.
  ASSERT_TRUE(wait_until_idle());
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, 1);
  }
  ASSERT_EQ(app_.dialogs().size(), 1u);
  EXPECT_EQ(app_.dialogs()[0].text,
            "Could not reach the update server. Check the internet connection and try again. "
            "Contact Orlo support.");
  EXPECT_EQ(app_.dialogs()[0].kind, DialogKind::warning);

  // Once it has ended, the item works again.
  start_update_check(app_, state::Role::client, blocking);
  // The second dialog proves that the new check ran; waiting for idle then makes sure that it no
  // longer uses the locals.
  ASSERT_TRUE(app_.wait_for_dialogs(2, std::chrono::seconds(30)));
  ASSERT_TRUE(wait_until_idle());
  std::lock_guard lock(mutex);
  EXPECT_EQ(calls, 2);
  testing::internal::GetCapturedStderr();
}

// Checks the settings made for each role without contacting a server, and calls the ending hooks
// directly to see what they do to the application.
TEST(ReleaseUpdater, FollowsTheRoleAndTheBuildSettings) {
  for (const auto role : {state::Role::admin, state::Role::client, state::Role::tv}) {
    const std::string role_name(state::name(role));
    SCOPED_TRACE(role_name);
    ScratchDir root;
    FakeApplication app(root.path(), manifest::identity(role));
    fs::create_directories(app.executable_dir().value());
    const auto settings = release_updater_settings(app, role);
    ASSERT_TRUE(settings.ok()) << settings.error().message;
    EXPECT_EQ(settings.value().product, role_name);
    EXPECT_EQ(settings.value().executable_name, "orlo-" + role_name);
    EXPECT_EQ(settings.value().installed_folder, app.executable_dir().value());
    // A folder of the test's own that no package lists.
    EXPECT_EQ(settings.value().installation, Installation::app_folder);
    EXPECT_EQ(settings.value().current_version, "2.0.0");
    EXPECT_EQ(settings.value().target, "linux");
    EXPECT_EQ(settings.value().arch, build_info::kTargetArch);
    EXPECT_EQ(settings.value().endpoint_template, build_info::kUpdateEndpoint);
    EXPECT_EQ(settings.value().public_key, build_info::kUpdatePublicKey);
    // No extra authority is set here, unlike in the fixture, whose server has a test certificate.
    EXPECT_FALSE(settings.value().certificate_authority);
    // The program ends as when its last window is closed.
    ASSERT_TRUE(settings.value().end_process);
    settings.value().end_process(std::nullopt);
    // A wait of zero means that the entry must already be in the log, so the hook has to act
    // before it returns.
    EXPECT_TRUE(app.wait_for_log("close all windows", std::chrono::milliseconds(0)));
    // The new version must not hand over to this ending process.
    ASSERT_TRUE(settings.value().release_instance);
    settings.value().release_instance();
    EXPECT_TRUE(app.wait_for_log("release instance", std::chrono::milliseconds(0)));
    // Only the admin runs a server that must stop before the new version starts.
    EXPECT_EQ(static_cast<bool>(settings.value().before_exit), role == state::Role::admin);
    EXPECT_TRUE(make_release_updater(app, role).ok());
  }
}

TEST(ReleaseUpdater, AnUpdaterThatCannotBeMadeIsReportedAsAnUnreachableServer) {
  ScratchDir root;
  FakeApplication app(root.path());
  // Makes the lookup of the executable's path fail, so the factory returns an error and the flow
  // has no updater to ask. The log keeps the path error, while the user gets the same warning as
  // for a failed check.
  app.fail_path("executable");
  testing::internal::CaptureStderr();
  run_update_flow(app, state::Role::client, make_release_updater);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unknown path"), std::string::npos);
  ASSERT_EQ(app.dialogs().size(), 1u);
  EXPECT_EQ(app.dialogs()[0].kind, DialogKind::warning);
  EXPECT_EQ(app.dialogs()[0].text,
            "Could not reach the update server. Check the internet connection and try again. "
            "Contact Orlo support.");
}

// Goes through the menu handler instead of calling the flow, which ties the item's id to the
// update check for each role.
TEST(UpdateMenuItem, StartsTheUpdateCheckInEveryRole) {
  const auto wait_until_idle = [] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (update_check_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !update_check_running();
  };
  testing::internal::CaptureStderr();
  for (const auto role : {state::Role::admin, state::Role::client, state::Role::tv}) {
    SCOPED_TRACE(std::string(state::name(role)));
    ScratchDir root;
    FakeApplication app(root.path(), manifest::identity(role));
    // No installed folder: the release updater cannot be made, which the flow
    // reports at once, without reaching for the network.
    app.fail_path("executable");
    // The id must match exactly: neither other capitals nor a trailing space may start a check.
    menu::on_menu_event(app, role, "Check_Updates");
    menu::on_menu_event(app, role, "check_updates ");
    EXPECT_FALSE(update_check_running());
    menu::on_menu_event(app, role, "check_updates");
    ASSERT_TRUE(app.wait_for_dialogs(1, std::chrono::seconds(30)));
    // The check works on this pass's application object, so it must have ended before the object
    // is destroyed at the end of the loop body.
    ASSERT_TRUE(wait_until_idle());
    // One dialog in total also shows that the two misspelled ids above caused none.
    EXPECT_EQ(app.dialogs().size(), 1u);
    EXPECT_EQ(app.dialogs()[0].kind, DialogKind::warning);
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace shell_core::updates

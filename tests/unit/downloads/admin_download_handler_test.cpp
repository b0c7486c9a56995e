// The admin window's download handler and the save flow, on the platform
// test double with real files: staging, the save dialog's answers, and every
// path that must leave the staging folder empty.
#include "downloads/admin_download_handler.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <thread>

#include "downloads/save_failure.hpp"
#include "downloads/save_flow.hpp"
#include "downloads/staged_names.hpp"
#include "downloads/staging_folder.hpp"
#include "fake_application.hpp"
#include "mount_point.hpp"
#include "temp_folder.hpp"

namespace shell_core::downloads {
namespace {

namespace fs = std::filesystem;
using orlo_test::read_file;
using orlo_test::write_file;
using shell_platform::DownloadDecision;
using shell_platform::DownloadId;

// An upper bound for waits that normally end much sooner; the full 30 seconds pass only when the
// awaited thing does not happen.
constexpr auto kPatience = std::chrono::seconds(30);
const std::string kExportUrl = "http://127.0.0.1:4200/admin/export.csv";
const std::string kExportBytes = "id;total\n1;9.50\n";

// Waits for a condition that another thread brings about.
template <class Condition>
bool eventually(Condition condition) {
  // The steady clock keeps the deadline right when the system time is changed. A timeout returns
  // false and fails nothing by itself, so callers must assert the result.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A missing folder sets the error and counts as not empty, so a true result also shows that the
// folder exists.
bool is_empty_folder(const fs::path& folder) {
  std::error_code error;
  return fs::is_empty(folder, error) && !error;
}

// Sorted because directory iteration has no fixed order. A missing folder throws here, which fails
// the test.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Calls the handler directly, in the order a web view would: requested, bytes written, finished.
// Tests that use stage and finish share one handler, so staged numbers, log entries and dialogs
// add up within a test.
class AdminDownloads : public ::testing::Test {
 protected:
  // The staging path is spelled out from the application id instead of being asked from the code
  // under test, so a change of location makes the tests fail.
  AdminDownloads()
      : app_(root_.path(), {"Orlo Admin", "app.orlo.admin", "2.0.0", "orlo-admin"}),
        handler_(admin_download_handler(app_)),
        staging_(root_.path() / "data" / "app.orlo.admin" / "downloads-tmp") {}

  // The path goes in as the proposed destination and is overwritten by the handler with the staged
  // one.
  struct Staged {
    DownloadId id;
    std::string path;
  };

  // The web view's first call for a new download, then the bytes written
  // where it was told.
  Staged stage(const std::string& url, const std::string& proposed,
               const std::string& bytes = kExportBytes) {
    // The id is kept with the path because finish must name the same download again; a fresh id
    // per call keeps downloads of one test apart.
    Staged staged{next_id_++, proposed};
    EXPECT_EQ(handler_.requested(staged.id, url, staged.path), DownloadDecision::proceed);
    write_file(staged.path, bytes);
    return staged;
  }

  // The web view's second call: the download ended.
  void finish(const Staged& staged, bool succeeded, bool reports_path = true) {
    // An absent path stands for a web view that reports the end of a download without saying where
    // the file is.
    handler_.finished(staged.id, kExportUrl,
                      reports_path ? std::optional<std::string>(staged.path) : std::nullopt,
                      succeeded);
  }

  std::size_t save_dialogs() const {
    // Kept in a variable so that begin and end below belong to the same container even if log()
    // returns a new copy per call.
    const auto log = app_.log();
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const auto& entry) {
      return entry.starts_with("save dialog ");
    }));
  }

  // Declaration order matters: the application is built on this folder and the handler on the
  // application. Destruction runs in reverse, so the folder outlives both.
  orlo_test::TempFolder root_;
  orlo_test::FakeApplication app_;
  shell_platform::DownloadHandler handler_;
  fs::path staging_;
  // Ids as the platform gives them; a high start shows nothing counts on them.
  DownloadId next_id_ = 7000;
};

// The number comes from a counter and not from the name: the same proposal made twice gives
// 0-a_b_.csv and 1-a_b_.csv. Folders in the proposal are dropped, so ../../../etc/cron.d/job
// becomes 2-job, and a proposal ending in .. falls back to 3-download.
TEST_F(AdminDownloads, StagesEachDownloadInsideTheStagingFolderUnderANumberedCleanName) {
  struct Case {
    std::string proposed;
    std::string staged_name;
  };
  const Case cases[] = {
      {"/root/Downloads/a:b?.csv.", "0-a_b_.csv"}, {"/root/Downloads/a:b?.csv.", "1-a_b_.csv"},
      {"../../../etc/cron.d/job", "2-job"},        {"/root/Downloads/..", "3-download"},
      {"..\\..\\evil.sh", "4-.._.._evil.sh"},      {"report\n.pdf", "5-report_.pdf"},
  };
  for (const auto& c : cases) {
    // A copy, because the handler replaces the destination in place and the case's proposal is
    // still needed for the failure message.
    std::string destination = c.proposed;
    EXPECT_EQ(handler_.requested(next_id_++, kExportUrl + "?" + c.staged_name, destination),
              DownloadDecision::proceed);
    EXPECT_EQ(fs::path(destination), staging_ / c.staged_name) << c.proposed;
    // Resolving both sides shows that no symbolic link or .. leads out of the folder. The file is
    // not written yet, hence weakly_canonical for it, while canonical requires that the staging
    // folder already exists.
    EXPECT_EQ(fs::weakly_canonical(destination).parent_path(), fs::canonical(staging_));
  }
  EXPECT_TRUE(app_.dialogs().empty());
}

// Both faults must end the same way: the download is cancelled and one error message appears. Each
// fault gets its own application, so a failing path or a blocking file does not carry over.
TEST_F(AdminDownloads, RefusesTheDownloadWhenTheStagingFolderIsUnavailable) {
  enum class Fault { no_data_folder, file_in_the_way };
  for (const Fault fault : {Fault::no_data_folder, Fault::file_in_the_way}) {
    SCOPED_TRACE(fault == Fault::no_data_folder ? "no local data folder"
                                                : "a file where the folder belongs");
    orlo_test::TempFolder root;
    orlo_test::FakeApplication app(root.path(),
                                   {"Orlo Admin", "app.orlo.admin", "2.0.0", "orlo-admin"});
    auto handler = admin_download_handler(app);
    if (fault == Fault::no_data_folder) {
      app.fail_path("data");
    } else {
      // A regular file takes the folder's name, so the folder cannot be created there.
      write_file(root.path() / "data" / "app.orlo.admin" / "downloads-tmp", "in the way");
    }

    std::string destination = "/root/Downloads/a.csv";
    EXPECT_EQ(handler.requested(1, kExportUrl, destination), DownloadDecision::cancel);
    // The message may come from another thread, so it is awaited first; the exact count is checked
    // afterwards.
    ASSERT_TRUE(app.wait_for_dialogs(1, kPatience));
    const auto dialogs = app.dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, "The file could not be saved. Contact Orlo support.");
    EXPECT_EQ(dialogs[0].kind, shell_platform::DialogKind::error);

    // Nothing was recorded for the refused download.
    handler.finished(1, kExportUrl, destination, true);
    // The single entry is the error message from above. A save dialog for the refused id would add
    // a second one, even though this call reports success and a path.
    EXPECT_EQ(app.log().size(), 1u);
  }
}

// Follows a successful download from the staged file through the dialog to the chosen place, once
// with a plain path as the answer and once with a file address whose %20 must become a space.
TEST_F(AdminDownloads, FinishedDownloadIsOfferedUnderItsCleanNameAndMovedWhole) {
  struct Case {
    std::string_view name;
    std::string answer;
    fs::path arrives_at;
  };
  const fs::path chosen = root_.path() / "chosen";
  const Case cases[] = {
      {"a path", (chosen / "export.csv").string(), chosen / "export.csv"},
      {"a file address", "file://" + chosen.string() + "/my%20export.csv",
       chosen / "my export.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(chosen);
    // The answer has to be queued before finish, because the save flow it starts may ask for it at
    // once on another thread.
    app_.queue_save_path(c.answer);
    const auto staged = stage(kExportUrl, "/root/Downloads/a:b?.csv.");

    finish(staged, true);

    // The save goes on after finish returns, so both results are polled. This one is asserted
    // because the file is read further down.
    ASSERT_TRUE(eventually([&] { return fs::exists(c.arrives_at); }));
    EXPECT_TRUE(eventually([&] { return is_empty_folder(staging_); }));
    EXPECT_EQ(read_file(c.arrives_at), kExportBytes);
    // The dialog offers the clean name without the staging number: staged as 0-a_b_.csv, offered
    // as a_b_.csv.
    EXPECT_EQ(app_.log().back(), "save dialog a_b_.csv");
    EXPECT_TRUE(app_.dialogs().empty());
    // Exactly one entry, so no temporary file was left beside the saved one.
    EXPECT_EQ(entries(chosen), std::vector<std::string>{c.arrives_at.filename()});
    // Gives the next case an empty folder, which the exact listing above depends on.
    fs::remove_all(chosen);
  }
}

// A success without a path is treated like a failure. In two cases the handler is not told where
// the file is, so it must find the staged path by the download's id in order to delete it.
TEST_F(AdminDownloads, FailedOrPathlessDownloadIsDeletedAndReported) {
  struct Case {
    std::string_view name;
    bool succeeded;
    bool reports_path;
  };
  const Case cases[] = {{"failed", false, true},
                        {"failed, no path", false, false},
                        {"succeeded without a path", true, false}};
  std::size_t messages = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto staged = stage(kExportUrl, "broken-download");
    finish(staged, c.succeeded, c.reports_path);
    // Checked without waiting: the deletion has to be done by the time finished returns, unlike
    // the message, which is awaited.
    EXPECT_FALSE(fs::exists(staged.path));
    // The count grows over the cases because they share one application, whose dialogs are not
    // reset.
    ASSERT_TRUE(app_.wait_for_dialogs(++messages, kPatience));
    EXPECT_EQ(app_.dialogs().back().text, kSaveFailureText);
  }
  EXPECT_EQ(save_dialogs(), 0u);
  EXPECT_TRUE(is_empty_folder(staging_));
}

// The id alone decides. Even with the right address and the path of an existing staged file, a
// neighbouring id must neither delete the file nor open a dialog.
TEST_F(AdminDownloads, FinishedCallForAnUnknownDownloadDoesNothing) {
  const auto staged = stage(kExportUrl, "a.csv");
  handler_.finished(staged.id + 1, kExportUrl, staged.path, true);
  handler_.finished(staged.id + 1, kExportUrl, std::nullopt, false);
  EXPECT_TRUE(fs::exists(staged.path));
  EXPECT_TRUE(app_.log().empty());
}

// Two downloads of one export at the same time (a double click, or two tabs
// of the admin UI): each keeps its own staged file, a failure deletes only
// its own, and each that succeeds is offered for saving as itself.
TEST_F(AdminDownloads, TwoDownloadsOfOneAddressAreEachTrackedAsThemselves) {
  struct Case {
    std::string_view name;
    std::array<bool, 2> succeeds;     // the first and the second to start
    std::array<int, 2> finish_order;  // which ends first, which then
  };
  const Case cases[] = {
      {"the first fails, then the second succeeds", {false, true}, {0, 1}},
      {"the first succeeds, then the second fails", {true, false}, {0, 1}},
      {"the second fails, then the first succeeds", {true, false}, {1, 0}},
      {"the second succeeds, then the first fails", {false, true}, {1, 0}},
      {"both succeed, the second first", {true, true}, {1, 0}},
      {"both fail", {false, false}, {0, 1}},
  };
  const fs::path chosen = root_.path() / "chosen";
  fs::create_directories(chosen);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new application per case lets the ids 41 and 42 and the counts below start afresh.
    orlo_test::TempFolder root;
    orlo_test::FakeApplication app(root.path(),
                                   {"Orlo Admin", "app.orlo.admin", "2.0.0", "orlo-admin"});
    const auto handler = admin_download_handler(app);
    const std::array<std::string, 2> bytes{"first export\n", "second export\n"};
    std::array<std::string, 2> staged;
    const std::array<DownloadId, 2> ids{41, 42};
    for (std::size_t i = 0; i < 2; ++i) {
      staged[i] = "/root/Downloads/export.csv";
      ASSERT_EQ(handler.requested(ids[i], kExportUrl, staged[i]), DownloadDecision::proceed);
      write_file(staged[i], bytes[i]);
    }
    // The bytes written for the second download would overwrite the first if both had the same
    // path, and later checks would then mean nothing.
    ASSERT_NE(staged[0], staged[1]);

    std::size_t saves = 0;
    std::size_t failures = 0;
    for (const int order : c.finish_order) {
      const auto i = static_cast<std::size_t>(order);
      // Swaps the two indexes: 0 gives 1 and 1 gives 0.
      const auto other = 1 - i;
      // True in the first pass of this loop; by the second pass the other download has already
      // ended.
      const bool other_pending = order == c.finish_order[0];
      const fs::path destination = chosen / ("saved-" + std::to_string(ids[i]) + ".csv");
      // Queued just for a download that will succeed. An answer left over from a failed one could
      // be taken by the other download's dialog and save it under the wrong name.
      if (c.succeeds[i]) app.queue_save_path(destination.string());

      handler.finished(ids[i], kExportUrl, staged[i], c.succeeds[i]);

      if (c.succeeds[i]) {
        ASSERT_TRUE(eventually([&] { return fs::exists(destination); }));
        EXPECT_EQ(read_file(destination), bytes[i]);
        ASSERT_TRUE(app.wait_for_log("save dialog export.csv", kPatience));
        ++saves;
      } else {
        // Save dialogs count as dialogs too.
        ASSERT_TRUE(app.wait_for_dialogs(saves + ++failures, kPatience));
        // The wait above counts save dialogs and messages together, while dialogs() is expected to
        // hold the messages alone. After one save and one failure the wait is for 2, yet the size
        // here is 1.
        ASSERT_EQ(app.dialogs().size(), failures);
        EXPECT_EQ(app.dialogs().back().text, kSaveFailureText);
      }
      EXPECT_FALSE(fs::exists(staged[i]));
      // The other download's file is its own business until it ends.
      if (other_pending) {
        EXPECT_EQ(read_file(staged[other]), bytes[other]);
      }
    }
    const auto log = app.log();
    // An exact total at the end catches a dialog opened for a download that failed, or opened
    // twice.
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(
                  log.begin(), log.end(),
                  [](const std::string& entry) { return entry.starts_with("save dialog "); })),
              saves);
    EXPECT_EQ(app.dialogs().size(), failures);
    // The folder is taken from a staged path because staging_ belongs to the fixture's
    // application, not to the one made for this case.
    EXPECT_TRUE(is_empty_folder(fs::path(staged[0]).parent_path()));
    // The ids repeat in the next case, so a saved-41.csv left here would satisfy its wait before
    // anything was saved.
    fs::remove_all(chosen);
    fs::create_directories(chosen);
  }
}

// The save flow itself runs synchronously here, so "no message" is exact.
TEST_F(AdminDownloads, SaveFlowDeletesTheDownloadWhateverTheAnswer) {
  const fs::path chosen = root_.path() / "chosen";
  fs::create_directories(chosen);
  struct Case {
    std::string_view name;
    std::optional<std::string> answer;
    bool reports_failure;
  };
  // Cancelling is the person's own choice and stays silent. The other answers either name no
  // usable local path or name a place the file cannot be moved to, and must be reported.
  const Case cases[] = {
      {"cancelled", std::nullopt, false},
      {"a web address", "https://example.com/export.csv", true},
      {"a file on another host", "file://fileserver/share/export.csv", true},
      {"a relative path", "export.csv", true},
      {"a folder that does not exist", (chosen / "missing" / "export.csv").string(), true},
      {"an existing folder's name", chosen.string(), true},
  };
  std::size_t messages = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path downloaded = staging_ / "0-export.csv";
    write_file(downloaded, kExportBytes);
    app_.queue_save_path(c.answer);

    save_download(app_, downloaded, "export.csv");

    // After a cancelled dialog the last log entry is the dialog itself; after a failure it must be
    // the message.
    EXPECT_EQ(app_.log().back().starts_with("message "), c.reports_failure);
    if (c.reports_failure) ++messages;
    EXPECT_EQ(app_.dialogs().size(), messages);
    EXPECT_FALSE(fs::exists(downloaded));
    EXPECT_TRUE(entries(chosen).empty());
  }
  // For the answer that names the existing folder, the temporary file would sit beside that folder
  // and not in it, so the listing above would not show it.
  EXPECT_FALSE(fs::exists(root_.path() / "chosen.partial"));
}

// Saving to another file system ends by deleting the staged copy. When only
// that fails, the file is saved all the same: the person is told nothing, and
// the staged copy stays for the next admin start to clear.
TEST_F(AdminDownloads, SaveFlowCountsAFileAsSavedWhenOnlyItsStagedCopyStays) {
  const orlo_test::TempFolder other("/dev/shm");
  const fs::path staged = staging_ / "0-export.csv";
  // Written before the device check because stat needs the staging folder to exist.
  write_file(staged, kExportBytes);
  struct stat here {
  }, there{};
  // Different device numbers mean different file systems. On a single one the move could be a
  // plain rename, with no separate deletion that might fail.
  if (::stat(staging_.c_str(), &here) != 0 || ::stat(other.path().c_str(), &there) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "/dev/shm is on the same file system as " << staging_;
  }
  // The staged file seen through a read-only view of its folder: readable,
  // not deletable.
  std::string error;
  const fs::path view = root_.path() / "staging-view";
  // The object holds the mount until the test ends. It is unmounted before the fixture removes
  // root_, which contains the mount point.
  auto read_only = orlo_test::MountPoint::read_only_view(staging_, view, error);
  if (!read_only) GTEST_SKIP() << "cannot make a read-only bind mount: " << error;
  const fs::path destination = other.path() / "export.csv";
  app_.queue_save_path(destination.string());

  // Only the source path goes through the read-only view, so copying works and the deletion is the
  // step that fails.
  save_download(app_, view / staged.filename(), "export.csv");

  EXPECT_EQ(read_file(destination), kExportBytes);
  EXPECT_TRUE(app_.dialogs().empty()) << app_.log().back();
  EXPECT_FALSE(fs::exists(other.path() / "export.csv.partial"));
  // Read through the writable path, which shows that the original file is still there and
  // unchanged.
  EXPECT_EQ(read_file(staged), kExportBytes);
}

// Clearing must remove nested content and the folder itself, but leave the logs folder beside it,
// which lies in the same application data folder.
TEST_F(AdminDownloads, ClearingTheStagingFolderRemovesWhatAnEarlierRunLeft) {
  write_file(staging_ / "0-report.pdf", "left by a crash");
  write_file(staging_ / "nested" / "1-x", "x");
  write_file(staging_.parent_path() / "logs" / "server-output.log", "log");

  clear_download_staging(app_);
  EXPECT_FALSE(fs::exists(staging_));
  EXPECT_TRUE(fs::exists(staging_.parent_path() / "logs" / "server-output.log"));

  clear_download_staging(app_);  // nothing there: no harm
  EXPECT_FALSE(fs::exists(staging_));

  // The folder is recreated by the next download.
  const auto staged = stage(kExportUrl, "a.csv");
  EXPECT_EQ(fs::path(staged.path).parent_path(), staging_);
}

// With the data folder lookup failing, the call must return without throwing and without deleting
// at a guessed place.
TEST_F(AdminDownloads, ClearingDoesNothingWhenTheFolderCannotBeResolved) {
  write_file(staging_ / "0-report.pdf", "kept");
  app_.fail_path("data");
  clear_download_staging(app_);
  EXPECT_TRUE(fs::exists(staging_ / "0-report.pdf"));
}

TEST(StagedNames, ConcurrentDownloadsNeverShareANumber) {
  StagedNames names;
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  // Sized before the threads start, so the vectors do not move while threads hold references to
  // them.
  std::vector<std::vector<std::string>> taken(kThreads);
  {
    // The inner scope ends by joining the threads, so the results are complete before they are
    // read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each thread gets a reference to its own vector, bound when the thread is created. That
      // leaves names as the one object they share, so no lock is needed here.
      threads.emplace_back([&names, &mine = taken[static_cast<std::size_t>(t)]] {
        for (int i = 0; i < kEach; ++i) mine.push_back(names.next("a.csv"));
      });
    }
  }
  std::set<std::string> distinct;
  for (const auto& mine : taken) distinct.insert(mine.begin(), mine.end());
  // 4 threads with 500 names each give 2000; a number handed out twice would make the set smaller.
  // The lowest name must be 0-a.csv and the last 1999-a.csv.
  EXPECT_EQ(distinct.size(), std::size_t{kThreads * kEach});
  EXPECT_TRUE(distinct.contains("0-a.csv"));
  EXPECT_TRUE(distinct.contains(std::to_string(kThreads * kEach - 1) + "-a.csv"));
}

}  // namespace
}  // namespace shell_core::downloads

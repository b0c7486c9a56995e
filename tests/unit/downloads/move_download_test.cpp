// move_download on real file systems: the build's temporary folder, a tmpfs
// in /dev/shm for the other file system, and tmpfs or read-only bind mounts
// made by the test where a failure has to be provoked (those need the
// privilege to mount and are skipped without it).
#include "downloads/move_download.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <set>

#include "mount_point.hpp"
#include "temp_folder.hpp"

namespace shell_core::downloads {
namespace {

namespace fs = std::filesystem;
using orlo_test::MountPoint;
using orlo_test::read_file;
using orlo_test::TempFolder;
using orlo_test::write_file;

// What happened to the names in one folder, as inotify saw it.
class FolderWatch {
 public:
  // Recording starts here, so files a test prepares must be written before the watch is made.
  // Non-blocking mode lets events() stop when the queue is empty instead of waiting for more.
  explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, folder.c_str(),
                        IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);
  }
  // Closing the descriptor also removes its watch.
  ~FolderWatch() { ::close(fd_); }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // "CREATE out.csv.partial", "MOVED_TO out.csv", ... since the last call.
  std::vector<std::string> events() {
    std::vector<std::string> seen;
    // Aligned because the bytes are read in place as inotify_event records.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t length = ::read(fd_, buffer, sizeof buffer);
      // With the queue drained, read returns -1 and the loop ends; other read errors end it in the
      // same way.
      if (length <= 0) break;
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        seen.push_back(kind(event->mask) + " " + (event->len > 0 ? event->name : ""));
        // Records vary in length: a fixed header followed by len bytes of name, padding included.
        // Stepping by the header size alone would land inside the name.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen;
  }

  std::vector<std::string> events_for(const std::vector<std::string>& all,
                                      const std::string& name) {
    std::vector<std::string> matching;
    for (const auto& event : all) {
      // The leading space and the match at the end keep export.csv apart from export.csv.partial.
      // Only the kind before the first space is returned.
      if (event.ends_with(" " + name)) matching.push_back(event.substr(0, event.find(' ')));
    }
    return matching;
  }

 private:
  static std::string kind(std::uint32_t mask) {
    if (mask & IN_CREATE) return "CREATE";
    if (mask & IN_MODIFY) return "MODIFY";
    if (mask & IN_MOVED_TO) return "MOVED_TO";
    if (mask & IN_MOVED_FROM) return "MOVED_FROM";
    if (mask & IN_DELETE) return "DELETE";
    return "OTHER";
  }
  int fd_;
};

std::string export_bytes(std::size_t size) {
  // The fixed seed gives the same bytes on every run, and the irregular content makes a lost or
  // swapped block show up in the comparison.
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

dev_t device_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_dev;
}

// Holds a staged source on one file system and a second folder on another, so tests can pick a
// plain rename or a copy by the destination alone. A skip in SetUp also skips the test body.
class MoveDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (device_of(local_.path()) == device_of(other_.path())) {
      GTEST_SKIP() << "/dev/shm is on the same file system as " << local_.path();
    }
    source_ = local_.path() / "downloads-tmp" / "0-a_b_.csv";
    write_file(source_, bytes_);
  }

  static void expect_no_temporary(const fs::path& destination) {
    EXPECT_FALSE(fs::exists(move_temporary_path(destination))) << move_temporary_path(destination);
  }

  // 3145745 bytes: far more than the 256k tmpfs used below can take, and no multiple of a usual
  // block size, so a copy in blocks ends with a short one.
  const std::string bytes_ = export_bytes(3 * 1024 * 1024 + 17);
  TempFolder local_;
  TempFolder other_{"/dev/shm"};
  fs::path source_;
};

// The temporary file shares the destination's folder, which lets the last step be a rename within
// one file system. A path ending in a slash has no file name, so download takes its place.
TEST(MoveTemporaryPath, SitsBesideTheDestination) {
  EXPECT_EQ(move_temporary_path("/mnt/usb/report.pdf"), fs::path("/mnt/usb/report.pdf.partial"));
  EXPECT_EQ(move_temporary_path("/mnt/usb/"), fs::path("/mnt/usb/download.partial"));
  EXPECT_EQ(move_temporary_path("/"), fs::path("/download.partial"));
}

TEST_F(MoveDownload, DestinationOnlyEverReceivesTheCompleteFile) {
  struct Case {
    std::string_view name;
    bool other_file_system;
    bool destination_exists;
  };
  const Case cases[] = {
      {"same file system", false, false},
      {"same file system, replacing a file", false, true},
      {"other file system", true, false},
      {"other file system, replacing a file", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again per case because a successful move takes the source away.
    write_file(source_, bytes_);
    const fs::path folder = (c.other_file_system ? other_.path() : local_.path()) / "chosen";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path destination = folder / "export.csv";
    // Comes before the watch, otherwise creating the older file would itself be recorded under the
    // destination's name.
    if (c.destination_exists) write_file(destination, "an older export");

    FolderWatch watch(folder);
    const auto moved = move_download(source_, destination);
    ASSERT_TRUE(moved.ok()) << moved.error().message;
    // No value here means that the source was deleted as well.
    EXPECT_FALSE(moved.value().source_left.has_value());

    EXPECT_EQ(read_file(destination), bytes_);
    EXPECT_FALSE(fs::exists(source_));
    expect_no_temporary(destination);

    const auto events = watch.events();
    // The destination's name appears only by a rename, never by writing.
    EXPECT_EQ(watch.events_for(events, "export.csv"), std::vector<std::string>{"MOVED_TO"});
    const auto temporary = watch.events_for(events, "export.csv.partial");
    // Across file systems the data goes into the .partial file, which is then renamed, so its
    // events start with CREATE and end with MOVED_FROM. On the same file system the source is
    // renamed straight to the destination and no temporary name may appear.
    if (c.other_file_system) {
      ASSERT_FALSE(temporary.empty());
      EXPECT_EQ(temporary.front(), "CREATE");
      EXPECT_EQ(temporary.back(), "MOVED_FROM");
    } else {
      EXPECT_TRUE(temporary.empty());
    }
  }
}

TEST_F(MoveDownload, CopyFailureLeavesTheDestinationAsItWas) {
  struct Case {
    std::string_view name;
    std::optional<std::string> earlier_file;
  };
  const Case cases[] = {{"no file at the destination", std::nullopt},
                        {"an earlier file at the destination", "an older export"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Room for the earlier file, not for the new one.
    std::string error;
    const fs::path folder = other_.path() / "full";
    // This tmpfs is a file system of its own, so the move has to copy, and it runs out of space on
    // the way. It is unmounted at the end of the loop body, which gives the next case an empty
    // one.
    auto full = MountPoint::tmpfs(folder, "size=256k", error);
    if (!full) GTEST_SKIP() << "cannot mount a tmpfs: " << error;
    const fs::path destination = folder / "export.csv";
    if (c.earlier_file) write_file(destination, *c.earlier_file);

    FolderWatch watch(folder);
    const auto moved = move_download(source_, destination);
    ASSERT_FALSE(moved.ok());
    // The message names the temporary file, which shows that the failure came from the copy and
    // not from the final rename.
    EXPECT_NE(moved.error().message.find("export.csv.partial"), std::string::npos)
        << moved.error().message;

    if (c.earlier_file) {
      EXPECT_EQ(read_file(destination), *c.earlier_file);
    } else {
      EXPECT_FALSE(fs::exists(destination));
    }
    expect_no_temporary(destination);
    // Stronger than comparing content: the destination's name must not have been touched at any
    // moment.
    EXPECT_TRUE(watch.events_for(watch.events(), "export.csv").empty());
    // The source must survive a failed move; the next case also relies on it, since it is not
    // written again.
    EXPECT_EQ(read_file(source_), bytes_);
  }
}

TEST_F(MoveDownload, MissingSourceFailsWithoutTouchingTheDestination) {
  // Undoes what SetUp staged, so the move has nothing to read.
  fs::remove(source_);
  const fs::path destination = other_.path() / "export.csv";
  const auto moved = move_download(source_, destination);
  EXPECT_FALSE(moved.ok());
  EXPECT_FALSE(fs::exists(destination));
  expect_no_temporary(destination);
}

TEST_F(MoveDownload, FinalRenameFailureDeletesTheTemporaryFile) {
  // A folder with something in it carries the destination's name.
  const fs::path destination = other_.path() / "export.csv";
  // Makes export.csv a folder. The copy beside it succeeds, but a file cannot be renamed over a
  // folder, so the last step fails.
  write_file(destination / "keep.txt", "kept");

  const auto moved = move_download(source_, destination);
  ASSERT_FALSE(moved.ok());
  EXPECT_NE(moved.error().message.find("renaming"), std::string::npos) << moved.error().message;

  EXPECT_TRUE(fs::is_directory(destination));
  EXPECT_EQ(read_file(destination / "keep.txt"), "kept");
  expect_no_temporary(destination);
  // The source may go only after the rename has worked, so here it must still be complete.
  EXPECT_EQ(read_file(source_), bytes_);
}

TEST_F(MoveDownload, SourceThatCannotBeDeletedAfterACompleteCopyLeavesASuccessfulMove) {
  // The staged file seen through a read-only view of its folder: readable,
  // not deletable.
  std::string error;
  const fs::path view = local_.path() / "read-only";
  auto read_only = MountPoint::read_only_view(source_.parent_path(), view, error);
  if (!read_only) GTEST_SKIP() << "cannot make a read-only bind mount: " << error;
  // The same staged file, addressed through the view, so deleting it fails while reading it works.
  const fs::path source = view / source_.filename();
  const fs::path destination = other_.path() / "export.csv";

  const auto moved = move_download(source, destination);
  ASSERT_TRUE(moved.ok()) << moved.error().message;
  // The result is a success that carries a note: the text says which file could not be deleted,
  // and the caller can go on as after any other move.
  ASSERT_TRUE(moved.value().source_left.has_value());
  EXPECT_NE(moved.value().source_left->find("deleting " + source.string()), std::string::npos)
      << *moved.value().source_left;

  EXPECT_EQ(read_file(destination), bytes_);
  expect_no_temporary(destination);
  EXPECT_TRUE(fs::exists(source));
}

}  // namespace
}  // namespace shell_core::downloads

// The server output log on Windows: appending from several handles,
// rotation while other handles still hold the file, and the tail.
#include "process/log_rotation.hpp"

#include <gtest/gtest.h>

#include "diagnostics/tail_reader.hpp"
#include "process/log_sink.hpp"
#include "windows_test_support.hpp"

namespace shell_core::process {
namespace {

namespace fs = std::filesystem;
using orlo_test::read_file;
using orlo_test::write_file;

class WindowsLog : public testing::Test {
 protected:
  orlo_test::WindowsTempDir dir;
  fs::path log = dir.path() / "logs" / "server-output.log";
};

TEST_F(WindowsLog, SinksOnTheSameFileAppendWithoutOverwriting) {
  LogSink readers(log);
  ASSERT_TRUE(readers.has_file());
  readers.write_line("a");
  append_log_line(log, "--- banner ---");
  readers.write_line("b \xE2\x98\x95");
  EXPECT_EQ(read_file(log), "a\n--- banner ---\nb \xE2\x98\x95\n");
  EXPECT_EQ(readers.written(), 2u + 6u);
}

TEST_F(WindowsLog, RotatesOneByteAfterTheThreshold) {
  fs::create_directories(log.parent_path());
  write_file(log, std::string(kLogRotationBytes - 11, 'x'));
  LogSink sink(log);
  sink.write_line("123456789");
  EXPECT_EQ(sink.written(), kLogRotationBytes - 1);
  EXPECT_FALSE(fs::exists(generation_path(log, 1)));
  sink.write_line("");
  EXPECT_TRUE(sink.has_file());
  EXPECT_EQ(fs::file_size(generation_path(log, 1)), kLogRotationBytes);
  sink.write_line("fresh");
  EXPECT_EQ(read_file(log), "fresh\n");
}

// The readers of an earlier server may still hold the log when a new one
// starts: the file is moved away under them, and they go on writing into
// the generation it became.
TEST_F(WindowsLog, RotatesWhileAnotherSinkHoldsTheFile) {
  LogSink holder(log);
  holder.write_line(std::string(kLogRotationBytes - 10, 'y'));
  LogSink tail_reader_open(log);
  append_log_line(log, "filler");
  holder.write_line("z");  // written now 5242872: keeps its file

  for (std::uint32_t n = 1; n <= 5; ++n)
    write_file(generation_path(log, n), "gen" + std::to_string(n));
  write_file(generation_path(log, 9), "gen9");
  LogSink fresh(log);  // rotates: the holder's file becomes generation 1
  ASSERT_TRUE(fresh.has_file());
  fresh.write_line("new");
  holder.write_line("late");
  EXPECT_EQ(read_file(log), "new\n");
  EXPECT_TRUE(read_file(generation_path(log, 1)).ends_with("filler\nz\nlate\n"));
  for (std::uint32_t n = 2; n <= 5; ++n) {
    EXPECT_EQ(read_file(generation_path(log, n)), "gen" + std::to_string(n - 1)) << n;
  }
  EXPECT_FALSE(fs::exists(generation_path(log, 6)));
  EXPECT_FALSE(fs::exists(generation_path(log, 9)));
}

TEST_F(WindowsLog, TheTailIsReadWhileTheLogIsWritten) {
  LogSink sink(log);
  for (int i = 0; i < 1000; ++i) sink.write_line("line " + std::to_string(i));
  const std::string tail = diagnostics::read_tail(log, 2048);
  EXPECT_LE(tail.size(), 2048u);
  EXPECT_TRUE(tail.starts_with("line "));
  EXPECT_TRUE(tail.ends_with("line 999\n"));
  EXPECT_EQ(diagnostics::read_tail(dir.path() / "missing.log", 2048), "");
}

TEST_F(WindowsLog, GenerationsAreListedByTheirNumbersOnly) {
  fs::create_directories(log.parent_path());
  for (const char* suffix : {".2", ".10", ".+7", ".x", ".4294967296", ""}) {
    fs::path name = log;
    name += suffix;
    write_file(name, "x");
  }
  auto numbers = list_generations(log);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{2, 7, 10}));
}

}  // namespace
}  // namespace shell_core::process

/*
 * Checks the server log on real files: appending lines, counting bytes, and moving a full log
 * aside into numbered generations. A sink opens the log, takes over its size as the starting count
 * and adds each line with its newline. Once the count reaches kLogRotationBytes the log becomes
 * generation 1, older ones move up and a fresh file begins. When the file cannot be opened,
 * written or made smaller, the sink goes without a file and drops its lines. The last tests cover
 * how generation numbers are read from file names.
 */
#include "process/log_sink.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "process/log_rotation.hpp"
#include "temp_dir.hpp"

namespace shell_core::process {
namespace {

namespace fs = std::filesystem;

// Replaces the whole content. It does not create the folder, so tests that place a log before
// opening a sink make its folder first.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The logs folder does not exist at the start; a test that opens a sink first relies on the sink
// to create it.
class LogSinkTest : public testing::Test {
 protected:
  orlo_test::TempDir dir;
  fs::path log = dir.path() / "logs" / "server-output.log";
};

TEST_F(LogSinkTest, CreatesTheFolderAndAppendsLines) {
  {
    LogSink sink(log);
    ASSERT_TRUE(sink.has_file());
    sink.write_line("first");
    sink.write_line("");
  }
  LogSink again(log);
  // The count starts at the size of the existing file: "first" and its newline are 6 bytes, the
  // empty line adds 1.
  EXPECT_EQ(again.written(), 7u);
  again.write_line("second \xEF\xBF\xBD");
  EXPECT_EQ(read_file(log), "first\n\nsecond \xEF\xBF\xBD\n");
  // Bytes are counted, not characters: "second " is 7, the replacement character 3 and the newline
  // 1.
  EXPECT_EQ(again.written(), 7u + 11u);
}

TEST_F(LogSinkTest, SinksOnTheSameFileAppendWithoutOverwriting) {
  LogSink readers(log);
  readers.write_line("a");
  append_log_line(log, "--- banner ---");
  readers.write_line("b");
  EXPECT_EQ(read_file(log), "a\n--- banner ---\nb\n");
  // The readers' two lines are 2 bytes each. The banner's 15 bytes are in the file but not in this
  // count, so a sink can rotate later than the real size suggests.
  EXPECT_EQ(readers.written(), 4u);  // each sink counts only its own bytes
}

TEST_F(LogSinkTest, KeepsItsFileUpToOneByteBelowTheThreshold) {
  fs::create_directories(log.parent_path());
  // The sink starts 11 bytes below the threshold; the 10 bytes written next leave it one byte
  // short.
  write_file(log, std::string(kLogRotationBytes - 11, 'x'));
  LogSink sink(log);
  sink.write_line("123456789");  // 10 bytes: written is now 5242879
  EXPECT_EQ(sink.written(), kLogRotationBytes - 1);
  EXPECT_FALSE(fs::exists(generation_path(log, 1)));

  sink.write_line("");  // one more byte: rotate and continue in a fresh file
  EXPECT_TRUE(sink.has_file());
  EXPECT_EQ(sink.written(), 0u);
  // Reaching the threshold exactly is enough to rotate, and the line that reached it stays in the
  // old file.
  EXPECT_EQ(fs::file_size(generation_path(log, 1)), kLogRotationBytes);
  sink.write_line("fresh");
  EXPECT_EQ(read_file(log), "fresh\n");
}

// The check follows each line, not the whole batch. Starting 25 below, the three 10-byte lines
// give -15, -5 and +5, so the old file ends 5 bytes over the threshold with its last line whole.
// The remaining two lines, 8 bytes, open the new file.
TEST_F(LogSinkTest, ABatchRotatesRightAfterTheLineThatCrossesTheThreshold) {
  fs::create_directories(log.parent_path());
  write_file(log, std::string(kLogRotationBytes - 25, 'x'));
  LogSink sink(log);
  // 10 + 10 bytes keep the file below; the third line crosses.
  sink.write_text("aaaaaaaaa\nbbbbbbbbb\nccccccccc\nddd\neee\n");
  EXPECT_EQ(fs::file_size(generation_path(log, 1)), kLogRotationBytes + 5);
  EXPECT_TRUE(read_file(generation_path(log, 1)).ends_with("bbbbbbbbb\nccccccccc\n"));
  EXPECT_EQ(read_file(log), "ddd\neee\n");
  EXPECT_EQ(sink.written(), 8u);
}

TEST_F(LogSinkTest, OpeningAFullFileRotatesItAndShiftsTheGenerations) {
  fs::create_directories(log.parent_path());
  write_file(log, std::string(kLogRotationBytes, 'x'));
  for (std::uint32_t n = 1; n <= 5; ++n)
    write_file(generation_path(log, n), "gen" + std::to_string(n));
  // Lies beyond the five generations that are kept, so rotation must delete it and not shift it to
  // 10.
  write_file(generation_path(log, 9), "gen9");

  LogSink sink(log);
  ASSERT_TRUE(sink.has_file());
  EXPECT_EQ(sink.written(), 0u);
  EXPECT_EQ(fs::file_size(generation_path(log, 1)), kLogRotationBytes);
  // Each generation has moved up by one without overwriting its neighbour: "gen1" is now in 2 and
  // "gen4" in 5.
  for (std::uint32_t n = 2; n <= 5; ++n) {
    EXPECT_EQ(read_file(generation_path(log, n)), "gen" + std::to_string(n - 1)) << n;
  }
  EXPECT_FALSE(fs::exists(generation_path(log, 6)));  // the old fifth is gone
  EXPECT_FALSE(fs::exists(generation_path(log, 9)));
}

// The lower side of the limit on opening: one byte less than the file that the test above sees
// rotated.
TEST_F(LogSinkTest, AFileJustBelowTheThresholdIsNotRotatedOnOpen) {
  fs::create_directories(log.parent_path());
  write_file(log, std::string(kLogRotationBytes - 1, 'x'));
  LogSink sink(log);
  EXPECT_TRUE(sink.has_file());
  EXPECT_EQ(sink.written(), kLogRotationBytes - 1);
  EXPECT_FALSE(fs::exists(generation_path(log, 1)));
}

TEST_F(LogSinkTest, RotationWithGapsMovesOnlyWhatExists) {
  fs::create_directories(log.parent_path());
  write_file(log, "current");
  write_file(generation_path(log, 2), "two");
  // Generation 2 moves to 3 and the log to 1. Nothing fills the place of 2, because there was no
  // generation 1 to move.
  rotate_log(log);
  EXPECT_EQ(read_file(generation_path(log, 1)), "current");
  EXPECT_EQ(read_file(generation_path(log, 3)), "two");
  EXPECT_FALSE(fs::exists(generation_path(log, 2)));
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(LogSinkTest, LoggingStaysOffWhenTheFileCannotBeMadeSmaller) {
  fs::create_directories(log.parent_path());
  write_file(log, std::string(kLogRotationBytes, 'x'));
  // Non-empty folders in the place of every generation: none can be deleted
  // or replaced, so the log cannot move.
  for (std::uint32_t n = 1; n <= 5; ++n)
    fs::create_directories(generation_path(log, n) / "blocker");
  LogSink sink(log);
  // The log still has its full size after the failed rotation, so carrying on would let it grow
  // without limit.
  EXPECT_FALSE(sink.has_file());
  sink.write_line("lost");
  EXPECT_EQ(fs::file_size(log), kLogRotationBytes);
}

TEST_F(LogSinkTest, NoFileWhenThePathIsEmptyOrItsFolderCannotBeMade) {
  // An empty path means no file from the start, and writing to such a sink must do nothing.
  LogSink empty{fs::path()};
  EXPECT_FALSE(empty.has_file());
  empty.write_line("nothing");

  // A regular file stands where the log's folder would have to be, so the folder cannot be
  // created.
  write_file(dir.path() / "plain-file", "");
  LogSink blocked(dir.path() / "plain-file" / "server-output.log");
  EXPECT_FALSE(blocked.has_file());
}

TEST_F(LogSinkTest, AFailedWriteSwitchesTheSinkOff) {
  // On Linux /dev/full opens normally but fails each write with "no space left". The sink must
  // notice this within the write_line call itself.
  LogSink sink{fs::path("/dev/full")};
  ASSERT_TRUE(sink.has_file());
  sink.write_line("no space");
  EXPECT_FALSE(sink.has_file());
}

// The text after "server-output.log." and the number it should give; no number means that the name
// is not a generation.
struct GenerationCase {
  const char* suffix;
  std::optional<std::uint32_t> number;
};

// Test names and failure messages show the case, not its bytes.
void PrintTo(const GenerationCase& value, std::ostream* out) {
  *out << value.suffix;
}

class GenerationNumberTest : public testing::TestWithParam<GenerationCase> {};

TEST_P(GenerationNumberTest, Parses) {
  EXPECT_EQ(parse_generation_number(GetParam().suffix), GetParam().number) << GetParam().suffix;
}

// One leading plus and leading zeros are accepted, so "007" is 7. The largest 32-bit value
// 4294967295 still parses, while one more is refused instead of wrapping to 0. Signs, spaces or
// letters elsewhere reject the whole suffix.
INSTANTIATE_TEST_SUITE_P(
    Suffixes, GenerationNumberTest,
    testing::Values(GenerationCase{"1", 1}, GenerationCase{"10", 10}, GenerationCase{"+3", 3},
                    GenerationCase{"007", 7}, GenerationCase{"4294967295", 4294967295u},
                    GenerationCase{"4294967296", std::nullopt},
                    GenerationCase{"99999999999999999999", std::nullopt},
                    GenerationCase{"", std::nullopt}, GenerationCase{"+", std::nullopt},
                    GenerationCase{"++1", std::nullopt}, GenerationCase{"-1", std::nullopt},
                    GenerationCase{" 1", std::nullopt}, GenerationCase{"1 ", std::nullopt},
                    GenerationCase{"x", std::nullopt}, GenerationCase{"1.gz", std::nullopt}));

TEST_F(LogSinkTest, ListsTheGenerationsBesideTheLog) {
  fs::create_directories(log.parent_path());
  // Only ".2" and ".+7" qualify. The others are the log itself, suffixes that are no number or too
  // large, names with another stem, and a byte that is not valid UTF-8, which must not disturb the
  // listing.
  for (const char* name :
       {"server-output.log", "server-output.log.2", "server-output.log.+7", "server-output.log.x",
        "server-output.log.", "server-output.log.4294967296", "server-output.logx.3", "other.log.1",
        "server-output.log.\xFF"}) {
    write_file(log.parent_path() / name, "");
  }
  auto numbers = list_generations(log);
  // The folder is listed in no particular order, so the numbers are sorted before they are
  // compared.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{2, 7}));
  // A missing folder counts as having no generations and is not an error.
  EXPECT_TRUE(list_generations(dir.path() / "missing" / "server-output.log").empty());
}

}  // namespace
}  // namespace shell_core::process

// The readers against real children writing to real pipes.
#include "process/output_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "process/child_process.hpp"
#include "process/line_piece_reader.hpp"
#include "temp_dir.hpp"

namespace shell_core::process {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Captured {
  std::string log;
  std::vector<BootMilestone> milestones;
};

// Runs `script` under sh and captures both streams the way the supervisor
// does, on two reader threads, until the child's pipes end.
Captured capture(const std::string& script) {
  orlo_test::TempDir dir;
  const fs::path log = dir.path() / "server-output.log";
  LaunchPlan plan;
  plan.program = "/bin/sh";
  plan.arguments = {"-c", script};
  auto child = start_child(plan);
  EXPECT_TRUE(child.ok());
  if (!child.ok()) return {};

  auto sink = std::make_shared<SharedLogSink>(LogSink(log));
  auto list = std::make_shared<MilestoneList>();
  std::thread out(read_child_output, OutputReader{std::move(child.value().standard_output),
                                                  OutputStream::standard_output, sink, list});
  std::thread err(read_child_output, OutputReader{std::move(child.value().standard_error),
                                                  OutputStream::standard_error, sink, nullptr});
  out.join();
  err.join();
  (void)wait_for_exit_keeping_pid(child.value().pid);
  reap(child.value().pid);
  return {read_file(log), list->copy()};
}

TEST(OutputReader, LinesReachTheLogWithoutTheirLineEnds) {
  const auto captured = capture(R"(printf 'one\r\ntwo\n\r\nthree\r\r\nlast')");
  EXPECT_EQ(captured.log, "one\ntwo\n\nthree\r\nlast\n");
}

TEST(OutputReader, InvalidUtf8BecomesReplacementCharacters) {
  const auto captured = capture(R"(printf 'a\377b\342\202c\n')");
  EXPECT_EQ(captured.log,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c\n");
}

TEST(OutputReader, MilestonesComeFromStandardOutputOnly) {
  const auto captured = capture(
      R"(echo '{"orlo":"boot","step":"db-open","state":"start"}'
         echo '{"orlo":"boot","step":"migrate","state":"fail","error":"x"}' >&2
         printf '{"orlo":"boot","step":"db-open","state":"ok","detail":"d"}\r\n'
         echo '["orlo","boot"]'
         echo 'free text')");
  EXPECT_EQ(captured.milestones,
            (std::vector<BootMilestone>{{"db-open", "start", std::nullopt, std::nullopt},
                                        {"db-open", "ok", std::nullopt, "d"}}));
  EXPECT_NE(captured.log.find(R"("step":"migrate")"), std::string::npos);
  EXPECT_NE(captured.log.find("free text\n"), std::string::npos);
}

TEST(OutputReader, ALineLongerThanOneMebibyteArrivesInPieces) {
  // 1048576 + 10 bytes without a line feed, then "\n".
  const auto captured = capture("head -c 1048586 /dev/zero | tr '\\0' 'x'; echo");
  EXPECT_EQ(captured.log, std::string(kLongestLinePiece, 'x') + "\n" + std::string(10, 'x') + "\n");
}

TEST(OutputReader, EndsWhenEveryHolderOfThePipeHasGone) {
  // The child leaves a grandchild that keeps the pipe open a moment longer
  // and writes after its parent has exited.
  const auto captured = capture("(sleep 0.3; echo from-grandchild) & echo from-child");
  EXPECT_EQ(captured.log, "from-child\nfrom-grandchild\n");
}

TEST(LinePieceReader, CarriageReturnEndingAFullPieceIsRemoved) {
  std::string piece = std::string(10, 'x') + "\r";
  strip_line_end(piece);
  EXPECT_EQ(piece, std::string(10, 'x'));
}

}  // namespace
}  // namespace shell_core::process

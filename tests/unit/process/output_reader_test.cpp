// The readers against real children writing to real pipes.
#include "process/output_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "capture_child.hpp"
#include "process/line_piece_reader.hpp"
#include "process_helpers.hpp"
#include "temp_dir.hpp"

extern char** environ;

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
  auto list = std::make_shared<MilestoneList>();
  EXPECT_TRUE(orlo_test::capture_child(script, log, list));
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

TEST(OutputReader, LongLinesBelowTheLimitArriveWhole) {
  // Lines longer than one read of the pipe, between short ones.
  const auto captured = capture(
      "echo a; head -c 300000 /dev/zero | tr '\\0' 'x'; echo; echo b;"
      " head -c 1048575 /dev/zero | tr '\\0' 'y'; echo; echo c");
  EXPECT_EQ(captured.log, "a\n" + std::string(300000, 'x') + "\nb\n" +
                              std::string(kLongestLinePiece - 1, 'y') + "\nc\n");
}

TEST(OutputReader, EndsWhenEveryHolderOfThePipeHasGone) {
  // The child leaves a grandchild that keeps the pipe open a moment longer
  // and writes after its parent has exited.
  const auto captured = capture("(sleep 0.3; echo from-grandchild) & echo from-child");
  EXPECT_EQ(captured.log, "from-child\nfrom-grandchild\n");
}

const std::string kPadding(88, 'x');

// Line `number` of `stream` ("out" or "err") as the test's child writes it.
std::string numbered_line(std::string_view stream, int number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06d", number);
  return std::string(stream) + " " + digits + " " + kPadding;
}

// What `fd` delivers up to and including the line `last`; less when the
// stream ends or stays silent for long.
std::string read_until_line(int fd, const std::string& last) {
  std::string text;
  const std::string ending = last + "\n";
  pollfd ready{fd, POLLIN, 0};
  while (!text.ends_with(ending) && ::poll(&ready, 1, 30000) > 0) {
    char buffer[4096];
    const auto count = ::read(fd, buffer, sizeof buffer);
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

// The numbered lines of `stream` ("out" or "err") found in `text`, in order.
std::vector<int> numbered_lines(const std::string& text, std::string_view stream) {
  std::vector<int> numbers;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(std::string(stream) + " ")) numbers.push_back(std::stoi(line.substr(4)));
  }
  return numbers;
}

std::vector<int> one_to(int last) {
  std::vector<int> numbers(static_cast<std::size_t>(last));
  for (int i = 0; i < last; ++i) numbers[static_cast<std::size_t>(i)] = i + 1;
  return numbers;
}

// A console the readers cannot wait on: when nobody reads the shell's own
// standard output and error (a paused terminal, `orlo-admin | less` left
// alone), the server still writes all it has to say and every line reaches
// the log; when somebody does read them, or they are files (the shell
// started with its output sent to one), every line reaches the console too.
TEST(OutputReader, NeverWaitsForTheShellsOwnConsole) {
  enum class Console { pipe_nobody_reads, pipe_that_is_read, file };
  struct Case {
    std::string_view name;
    int out_lines;  // about 100 bytes each, on each stream at once
    int err_lines;
    Console console;
  };
  const Case cases[] = {
      {"a console nobody reads, megabytes of output", 30000, 10000, Console::pipe_nobody_reads},
      {"a console that is read", 300, 100, Console::pipe_that_is_read},
      {"a console that is a file, megabytes of output", 30000, 10000, Console::file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orlo_test::TempDir dir;
    const fs::path log = dir.path() / "server-output.log";
    const auto lines = [](std::string_view stream, int count) {
      return "awk 'BEGIN { for (i = 1; i <= " + std::to_string(count) + "; i++) printf \"" +
             std::string(stream) + " %06d " + kPadding + "\\n\", i }'";
    };
    const std::string script =
        lines("out", c.out_lines) + " & " + lines("err", c.err_lines) + " >&2; wait";

    // Pipes whose read ends stay open: a console that is there but not read.
    int input[2], output[2], error[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(error, O_CLOEXEC), 0);
    const fs::path out_file = dir.path() / "console-out";
    const fs::path err_file = dir.path() / "console-err";
    if (c.console == Console::file) {
      for (auto [ends, file] : {std::pair{output, &out_file}, std::pair{error, &err_file}}) {
        ::close(ends[1]);
        ends[1] = ::open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(ends[1], 0);
      }
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
    const std::string probe = ORLO_CAPTURE_PROBE;
    const std::string log_argument = log.string();
    char* const argv[] = {const_cast<char*>(probe.c_str()), const_cast<char*>(log_argument.c_str()),
                          const_cast<char*>(script.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    for (const int end : {input[0], output[1], error[1]}) ::close(end);

    std::string out_console;
    std::string err_console;
    if (c.console == Console::pipe_that_is_read) {
      std::thread err_reader(
          [&] { err_console = read_until_line(error[0], numbered_line("err", c.err_lines)); });
      out_console = read_until_line(output[0], numbered_line("out", c.out_lines));
      err_reader.join();
    }
    ::close(input[1]);  // the probe may go once its server has

    int status = 0;
    const bool ended = orlo_test::wait_until(
        [&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(60));
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    ::close(output[0]);
    ::close(error[0]);
    ASSERT_TRUE(ended) << "the capture waited for a console that nobody reads";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const auto logged = read_file(log);
    EXPECT_EQ(numbered_lines(logged, "out"), one_to(c.out_lines));
    EXPECT_EQ(numbered_lines(logged, "err"), one_to(c.err_lines));
    if (c.console == Console::file) {
      out_console = read_file(out_file);
      err_console = read_file(err_file);
    }
    if (c.console != Console::pipe_nobody_reads) {
      EXPECT_EQ(numbered_lines(out_console, "out"), one_to(c.out_lines));
      EXPECT_EQ(numbered_lines(err_console, "err"), one_to(c.err_lines));
    }
  }
}

TEST(LinePieceReader, CarriageReturnEndingAFullPieceIsRemoved) {
  std::string piece = std::string(10, 'x') + "\r";
  strip_line_end(piece);
  EXPECT_EQ(piece, std::string(10, 'x'));
}

}  // namespace
}  // namespace shell_core::process

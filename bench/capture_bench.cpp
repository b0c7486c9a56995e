// The supervisor side of bench/supervisor: plays the admin shell with a real
// Supervisor and a test double of the application (no window), and writes
// its figures to a result file (its own standard output carries the echoed
// server output).
//
//   orlo-bench-capture restart <child script> <stamps file> <starts> <result>
//   orlo-bench-capture flood <bytes> <folder> <result>
//   orlo-bench-capture tail <folder> <iterations> <result>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/tail_reader.hpp"
#include "fake_application.hpp"
#include "lib/command_handler.hpp"
#include "lib/command_table.hpp"
#include "process/supervisor.hpp"
#include "state/app_state.hpp"
#include "temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using shell_core::process::LaunchPlan;
using shell_core::process::Supervisor;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Peak resident memory of this process, in KiB.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Checks `condition` every `interval`; a short one wakes this process often
// and takes a little of the machine from what is measured.
void wait_for(const std::function<bool()>& condition,
              std::chrono::milliseconds interval = std::chrono::milliseconds(1)) {
  while (!condition()) std::this_thread::sleep_for(interval);
}

int restart(const std::string& child, const std::string& stamps, int starts,
            std::ofstream& result) {
  orlo_test::TempDir dir;
  orlo_test::FakeApplication app(dir.path());
  LaunchPlan plan;
  plan.program = "/bin/sh";
  plan.arguments = {child};
  plan.environment = {{"STAMPS", stamps}, {"LIMIT", std::to_string(starts)}};
  Supervisor supervisor(plan);
  supervisor.ensure_started(app);
  // The children stamp their own moments: how soon the last is seen here
  // does not matter.
  wait_for(
      [&] {
        std::istringstream lines(read_file(stamps));
        int seen = 0;
        for (std::string line; std::getline(lines, line);)
          seen += line.starts_with("start ") ? 1 : 0;
        return seen >= starts;
      },
      std::chrono::milliseconds(20));
  supervisor.shutdown();
  result << "restarted " << starts << "\n";
  return 0;
}

int flood(long bytes, const fs::path& folder, std::ofstream& result) {
  orlo_test::FakeApplication app(folder);
  LaunchPlan plan;
  plan.program = "/bin/sh";
  plan.arguments = {
      "-c", "yes \"$(printf '%099d' 0)\" | head -c " + std::to_string(bytes) + "; echo done"};
  Supervisor supervisor(plan);
  const fs::path log = folder / "data" / "app.orlo.client" / "logs" / "server-output.log";
  const auto start = Clock::now();
  supervisor.ensure_started(app);
  // Asleep while the output flows, then a look at the log's end every
  // millisecond: the last lines may still be on their way once the child
  // has ended.
  app.wait_for_log("emit shell://server-status \"stopped\"", std::chrono::minutes(10));
  wait_for([&] {
    std::ifstream in(log, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() < 5) return false;
    in.seekg(-5, std::ios::end);
    char tail[5];
    in.read(tail, 5);
    return std::string(tail, 5) == "done\n";
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  supervisor.shutdown();
  result << "seconds " << seconds << "\npeak_rss_kib " << peak_rss_kib() << "\n";
  return 0;
}

int tail(const fs::path& folder, int iterations, std::ofstream& result) {
  orlo_test::FakeApplication app(folder);
  const fs::path log = folder / "data" / "app.orlo.client" / "logs" / "server-output.log";
  fs::create_directories(log.parent_path());
  {
    // One byte short of the rotation threshold: the largest log there is.
    std::ofstream out(log, std::ios::binary);
    std::string line(99, 'x');
    line += '\n';
    for (long written = 0; written + 100 <= 5242879; written += 100) out << line;
    out << std::string(5242879 % 100 - 1, 'y') << '\n';
  }
  app.state().manage(std::make_shared<shell_core::state::AppState>(
      shell_core::state::AppState{Supervisor(LaunchPlan{}), shell_core::state::Role::admin}));
  const auto table = shell_core::lib::all_commands();

  const auto median_us = [&](const std::function<void()>& work) {
    std::vector<double> samples;
    for (int i = 0; i < iterations; ++i) {
      const auto start = Clock::now();
      work();
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
  };
  std::size_t sink = 0;
  result << "log_bytes " << fs::file_size(log) << "\n";
  result << "read_tail_us "
         << median_us([&] { sink += shell_core::diagnostics::read_tail(log, 2048).size(); })
         << "\n";
  result << "command_us " << median_us([&] {
    sink += shell_core::lib::handle_command(table, app, "server_output_tail", "{}").body.size();
  }) << "\n";
  return sink > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return 2;
  std::ofstream result(args.back());
  if (args[0] == "restart" && args.size() == 5) {
    return restart(args[1], args[2], std::stoi(args[3]), result);
  }
  if (args[0] == "flood" && args.size() == 4) return flood(std::stol(args[1]), args[2], result);
  if (args[0] == "tail" && args.size() == 4) return tail(args[1], std::stoi(args[2]), result);
  std::cerr << "usage: see the top of capture_bench.cpp\n";
  return 2;
}

// Helpers for tests that run real processes.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/linux/process_table.hpp"

namespace orlo_test {

// Polls `condition` until it holds or `limit` has passed; limits are generous
// so a loaded machine does not fail a test.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Not running any more: absent, or ended and waiting to be collected.
inline bool has_gone(pid_t pid) {
  const auto entry = shell_core::process::read_process(pid);
  return !entry || entry->has_ended();
}

// Reads lines from `fd` until one equals `last` (or the stream ends).
inline std::vector<std::string> read_lines_until(int fd, const std::string& last) {
  std::vector<std::string> lines;
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    lines.push_back(line);
    if (line == last) break;
    line.clear();
  }
  return lines;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Kills whatever a failed test left behind.
inline void kill_all(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    if (pid > 0 && !has_gone(pid)) ::kill(pid, SIGKILL);
  }
}

}  // namespace orlo_test

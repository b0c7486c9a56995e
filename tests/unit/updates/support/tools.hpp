// Small helpers for the update tests: scratch folders, files, and running the
// real command-line tools (minisign, openssl, tar, node).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orlo_test::updates {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ToolRun {
  int status = -1;     // the exit status; -1 when it did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs `argv[0]` (looked up on PATH) with standard input from /dev/null and
// waits for it.
ToolRun run_tool(const std::vector<std::string>& argv);

// As run_tool, but throws with the tool's output when it fails.
std::string run_tool_or_throw(const std::vector<std::string>& argv);

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, std::string_view content);

std::string base64(std::string_view bytes);

}  // namespace orlo_test::updates

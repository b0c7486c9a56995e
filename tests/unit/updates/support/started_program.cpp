// The program of the test application folders, a real executable of this
// machine as a release's program is. When started it records its version,
// its session id and its parent's process id in the marker file that
// "started-by.txt" beside it names (first line: the version, second: the
// marker's path). Plain C calls keep it small: release archives carry it.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string line_of(std::FILE* file) {
  char buffer[PATH_MAX + 1];
  if (std::fgets(buffer, sizeof buffer, file) == nullptr) return {};
  buffer[std::strcspn(buffer, "\n")] = '\0';
  return buffer;
}

}  // namespace

int main() {
  char self[PATH_MAX];
  const auto length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 1;
  std::string folder(self, static_cast<std::size_t>(length));
  folder.erase(folder.rfind('/'));

  std::FILE* settings = std::fopen((folder + "/started-by.txt").c_str(), "r");
  if (settings == nullptr) return 1;
  const std::string version = line_of(settings);
  const std::string marker = line_of(settings);
  std::fclose(settings);
  if (version.empty() || marker.empty()) return 1;

  const std::string part = marker + ".part";
  std::FILE* out = std::fopen(part.c_str(), "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%s %d %d\n", version.c_str(), static_cast<int>(getsid(0)),
               static_cast<int>(getppid()));
  if (std::fclose(out) != 0) return 1;
  return std::rename(part.c_str(), marker.c_str()) == 0 ? 0 : 1;
}

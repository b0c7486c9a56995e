// Unique names for staged downloads: the download sequence number, "-", and
// the clean name ("0-report.pdf", then "1-report.pdf").
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace shell_core::downloads {

// Safe to share between threads: every call takes its own number.
class StagedNames {
 public:
  std::string next(std::string_view clean_name);

 private:
  std::atomic<std::uint64_t> next_number_{0};
};

}  // namespace shell_core::downloads

/*
 * Takes the number atomically, so two threads staging the same clean name still get different
 * results.
 */
#include "downloads/staged_names.hpp"

namespace shell_core::downloads {

std::string StagedNames::next(std::string_view clean_name) {
  const std::uint64_t number = next_number_.fetch_add(1);
  return std::to_string(number) + "-" + std::string(clean_name);
}

}  // namespace shell_core::downloads

// Any bytes as a line of the server's standard output, prepared as the reader
// prepares it: the recogniser must never crash, must keep its texts within
// the limit and valid, and must agree with a plain document parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "process/line_piece_reader.hpp"
#include "process/milestone_line_parser.hpp"
#include "util/utf8.hpp"

namespace {

using shell_core::process::kMilestoneTextLimit;

void check_text(const std::string& text, std::size_t limit) {
  if (text.size() > limit || !shell_core::util::is_valid_utf8(text)) std::abort();
}

std::optional<std::string> string_at(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  shell_core::process::strip_line_end(line);
  line = shell_core::util::decode_utf8_lossy(line);

  const auto milestone = shell_core::process::parse_milestone_line(line);
  const auto document = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  const bool expected = document.is_object() && string_at(document, "orlo") == "boot" &&
                        string_at(document, "step") && string_at(document, "state");
  if (milestone.has_value() != expected) std::abort();
  if (!milestone) return 0;

  check_text(milestone->step, kMilestoneTextLimit);
  if (milestone->state != *string_at(document, "state")) std::abort();
  if (!string_at(document, "step")->starts_with(milestone->step)) std::abort();
  if (milestone->error) check_text(*milestone->error, kMilestoneTextLimit);
  if (milestone->detail) check_text(*milestone->detail, kMilestoneTextLimit);
  if (milestone->error.has_value() != string_at(document, "error").has_value()) std::abort();
  if (milestone->detail.has_value() != string_at(document, "detail").has_value()) std::abort();
  return 0;
}

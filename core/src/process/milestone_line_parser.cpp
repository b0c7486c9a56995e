#include "process/milestone_line_parser.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace shell_core::process {
namespace {

enum class Field : std::uint8_t { orlo, step, state, error, detail, other };

constexpr std::array<std::string_view, 5> kFieldKeys{"orlo", "step", "state", "error", "detail"};

Field field_of(std::string_view key) {
  for (std::size_t i = 0; i < kFieldKeys.size(); ++i) {
    if (kFieldKeys[i] == key) return static_cast<Field>(i);
  }
  return Field::other;
}

// Collects the string values of the top-level object's keys without building
// a document, so a line nested a million levels deep costs no memory. A
// repeated key counts with its last value, as in a parsed document.
class TopLevelStrings final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::array<std::optional<std::string>, 5> values;

  bool null() override { return scalar(); }
  bool boolean(bool /*value*/) override { return scalar(); }
  bool number_integer(number_integer_t /*value*/) override { return scalar(); }
  bool number_unsigned(number_unsigned_t /*value*/) override { return scalar(); }
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) override {
    return scalar();
  }
  bool binary(binary_t& /*value*/) override { return scalar(); }

  bool string(string_t& value) override {
    if (!inside_top_object()) return depth_ > 0;
    if (current_ != Field::other) values[index(current_)] = std::move(value);
    return true;
  }

  bool start_object(std::size_t /*size*/) override {
    if (depth_ == 0) {
      top_is_object_ = true;
    } else {
      forget_current();
    }
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t /*size*/) override {
    if (depth_ == 0) return false;  // not an object: give up early
    forget_current();
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }

  bool key(string_t& key) override {
    if (inside_top_object()) current_ = field_of(key);
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    return false;
  }

  bool top_is_object() const { return top_is_object_; }

 private:
  static std::size_t index(Field field) { return static_cast<std::size_t>(field); }
  bool inside_top_object() const { return top_is_object_ && depth_ == 1; }

  // A value of another type replaces an earlier string under the same key.
  void forget_current() {
    if (inside_top_object() && current_ != Field::other) values[index(current_)].reset();
  }
  bool scalar() {
    if (depth_ == 0) return false;  // a bare scalar document is no milestone
    forget_current();
    return true;
  }

  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  Field current_ = Field::other;
};

bool starts_like_an_object(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && line[first] == '{';
}

}  // namespace

std::optional<BootMilestone> parse_milestone_line(std::string_view line) {
  // Most lines are free text; spare them the parser.
  if (!starts_like_an_object(line)) return std::nullopt;

  TopLevelStrings strings;
  if (!nlohmann::json::sax_parse(line.begin(), line.end(), &strings) || !strings.top_is_object()) {
    return std::nullopt;
  }
  auto& values = strings.values;
  const auto value = [&](Field field) -> std::optional<std::string>& {
    return values[static_cast<std::size_t>(field)];
  };
  if (value(Field::orlo) != "boot") return std::nullopt;
  if (!value(Field::step) || !value(Field::state)) return std::nullopt;

  BootMilestone milestone;
  milestone.step = cut_milestone_text(*value(Field::step));
  milestone.state = std::move(*value(Field::state));
  if (value(Field::error)) milestone.error = cut_milestone_text(*value(Field::error));
  if (value(Field::detail)) milestone.detail = cut_milestone_text(*value(Field::detail));
  return milestone;
}

}  // namespace shell_core::process

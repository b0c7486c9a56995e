// The reader is event-driven rather than built on a parsed document: a
// document would silently keep the last of two equal keys, and it would build
// every skipped value in memory only to throw it away.
#include <exception>
#include <nlohmann/json.hpp>

#include "config/config_text.hpp"

namespace shell_core::config {
namespace {

using nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum class Field { server_url, server_launch, other };
enum class Container { object, array };
enum class Scalar { null, string, other };

class ConfigReader {
 public:
  // --- the event interface the JSON parser calls; false stops the parse
  bool null() { return scalar(Scalar::null, nullptr); }
  bool boolean(bool /*value*/) { return scalar(Scalar::other, nullptr); }
  bool number_integer(json::number_integer_t /*value*/) { return scalar(Scalar::other, nullptr); }
  bool number_unsigned(json::number_unsigned_t /*value*/) { return scalar(Scalar::other, nullptr); }
  bool number_float(json::number_float_t /*value*/, const json::string_t& /*text*/) {
    return scalar(Scalar::other, nullptr);
  }
  bool string(json::string_t& value) { return scalar(Scalar::string, &value); }
  bool binary(json::binary_t& /*value*/) { return false; }
  bool start_object(std::size_t /*elements*/) { return open(Container::object); }
  bool start_array(std::size_t /*elements*/) { return open(Container::array); }
  bool end_object() { return close(); }
  bool end_array() {
    if (depth_ == 1 && next_element_ != 2) return false;
    return close();
  }
  bool key(json::string_t& name) {
    if (depth_ != 1) return true;
    if (name == "serverUrl") {
      current_ = Field::server_url;
    } else if (name == "serverLaunch") {
      current_ = Field::server_launch;
    } else {
      current_ = Field::other;
      return true;
    }
    bool& seen = current_ == Field::server_url ? seen_url_ : seen_launch_;
    if (seen) return false;
    seen = true;
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) {
    return false;
  }

  const ShellConfig& config() const { return config_; }

 private:
  // The field that the next value directly inside the outer container fills;
  // nothing when the two-element form gets a third element.
  std::optional<Field> next_field() {
    if (!outer_is_array_) return current_;
    switch (next_element_++) {
      case 0:
        return Field::server_url;
      case 1:
        return Field::server_launch;
      default:
        return std::nullopt;
    }
  }

  bool open(Container container) {
    if (depth_ == 0) {
      outer_is_array_ = container == Container::array;
    } else if (depth_ == 1 && next_field() != Field::other) {
      return false;  // a container where a setting's value belongs
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  bool scalar(Scalar kind, const std::string* text) {
    if (depth_ == 0) return false;  // the file is not an object or an array
    if (depth_ > 1) return true;    // inside a skipped value
    const auto field = next_field();
    if (!field) return false;
    switch (*field) {
      case Field::other:
        return true;
      case Field::server_url:
        if (kind == Scalar::null) return true;
        if (kind != Scalar::string) return false;
        config_.serverUrl = *text;
        return true;
      case Field::server_launch:
        if (kind == Scalar::null) return true;
        if (kind != Scalar::string) return false;
        if (*text == "dev") {
          config_.serverLaunch = LaunchMode::dev;
        } else if (*text == "bundled") {
          config_.serverLaunch = LaunchMode::bundled;
        } else {
          return false;
        }
        return true;
    }
    return false;
  }

  ShellConfig config_;
  int depth_ = 0;
  bool outer_is_array_ = false;
  std::size_t next_element_ = 0;
  Field current_ = Field::other;
  bool seen_url_ = false;
  bool seen_launch_ = false;
};

}  // namespace

std::optional<ShellConfig> parse_config_text(std::string_view text) {
  // The JSON parser would skip a byte-order mark; the file format does not.
  if (text.starts_with(kByteOrderMark)) return std::nullopt;
  // The parser takes a NUL byte for the end of the input and would accept
  // whatever follows it; no valid JSON text holds one.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // Outside strings only ASCII is valid JSON, and the parser checks every
  // string's UTF-8, so a text that is not UTF-8 fails here as well.
  ConfigReader reader;
  try {
    if (!json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return reader.config();
}

}  // namespace shell_core::config

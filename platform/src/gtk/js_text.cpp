#include "js_text.hpp"

#include <nlohmann/json.hpp>

namespace shell_platform::gtk {

std::string js_string_literal(std::string_view text) {
  // A JSON string is a valid JavaScript string literal.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace shell_platform::gtk

// What a person would see of the harness's windows: titles, menu bars and
// their items with screen positions (for clicking). Test inspection only.
#pragma once

#include <nlohmann/json.hpp>

// Call on the event loop thread.
nlohmann::json probe_windows();

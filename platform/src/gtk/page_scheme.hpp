// The application's own origin, orlo://app, serving the built-in pages.
#pragma once

#include <string>
#include <string_view>

#include "shell_platform/platform.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace shell_platform::gtk {

inline constexpr const char* kPageScheme = "orlo";
inline constexpr const char* kPageOrigin = "orlo://app";

// "orlo://app/" followed by `path` ("index.html", "#technician").
std::string page_address(std::string_view path);

// True when `uri` is a page of the application's own origin.
bool is_own_page(std::string_view uri);

// Answers every orlo:// request from `pages`; the source must outlive the context.
void serve_pages(WebKitWebContext* context, const PageSource* pages);

}  // namespace shell_platform::gtk

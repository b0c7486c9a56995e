/*
 * Accepts a text only if libcurl's URL parser reads it, its scheme is https and its host is not
 * empty.
 */
#include <curl/curl.h>

#include <memory>
#include <string>

#include "updates/libraries/module.hpp"

namespace shell_core::updates::libraries {

bool is_https_address(std::string_view address) {
  // A NUL inside the text would cut the address short for libcurl.
  if (address.find('\0') != std::string_view::npos) return false;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return false;
  // A string_view need not end in NUL, which curl_url_set relies on.
  const std::string text(address);
  // With no flags set, libcurl does not guess a scheme, so "host/path" alone is refused.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;

  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const bool https = std::string_view(scheme) == "https";  // libcurl lower-cases the scheme
  // Strings from curl_url_get belong to the caller, so this one is freed before either return.
  curl_free(scheme);
  if (!https) return false;

  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
  const bool has_host = host != nullptr && host[0] != '\0';
  curl_free(host);
  return has_host;
}

}  // namespace shell_core::updates::libraries

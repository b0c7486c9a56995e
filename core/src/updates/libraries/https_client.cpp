/*
 * Makes HTTPS requests with libcurl in two forms: one collects a bounded answer in memory, the
 * other streams a body into a file. Both begin with make_request, which refuses other addresses
 * and applies the shared settings, then add their own write callback and block until the transfer
 * ends. The callback works on a sink in the caller's stack frame and stops a transfer by returning
 * 0. Since curl then reports just a write error, the sink is read for the real reason before
 * curl's own code.
 */
#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "updates/libraries/module.hpp"

namespace shell_core::updates::libraries {
namespace {

using shell_platform::Error;
using shell_platform::Result;

constexpr long kConnectTimeoutSeconds = 30;
// Bounds a whole fetch, connecting included. Downloads set no total limit and rely on the stall
// rule, so a long one that keeps moving is not cut off.
constexpr long kFetchTimeoutSeconds = 60;
// A transfer slower than one byte a second for a minute has stalled.
constexpr long kStallSeconds = 60;
constexpr long kMaxRedirects = 5;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// curl keeps the pointer to `error_text`, so the buffer must outlive the returned handle. Both
// callers declare it before the handle, which makes it the later of the two to be destroyed.
Result<Easy> make_request(const std::string& url, const HttpsOptions& options,
                          char (&error_text)[CURL_ERROR_SIZE]) {
  static std::once_flag global_init;
  // Concurrent first requests wait here until the one initialisation is done.
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  if (!is_https_address(url)) return Error{"not an HTTPS address: " + url};
  Easy easy(curl_easy_init());
  if (!easy) return Error{"the HTTP library could not start a request"};

  // curl may leave the buffer untouched on a failure, and transfer_error takes an empty text to
  // mean that there is no detail.
  error_text[0] = '\0';
  CURL* request = easy.get();
  // Once one option is refused, `set` stays false and the remaining calls are skipped, so the
  // single check at the end covers them all.
  bool set = curl_easy_setopt(request, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
  set = set && curl_easy_setopt(request, CURLOPT_URL, url.c_str()) == CURLE_OK;
  set = set && curl_easy_setopt(request, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  // The address check above sees just the first URL; this setting holds redirects to HTTPS as
  // well.
  set = set && curl_easy_setopt(request, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  set = set && curl_easy_setopt(request, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(request, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
  set = set && curl_easy_setopt(request, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(request, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  set = set && curl_easy_setopt(request, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  set =
      set && curl_easy_setopt(request, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK;
  set = set && curl_easy_setopt(request, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(request, CURLOPT_LOW_SPEED_TIME, kStallSeconds) == CURLE_OK;
  if (!options.user_agent.empty()) {
    set =
        set && curl_easy_setopt(request, CURLOPT_USERAGENT, options.user_agent.c_str()) == CURLE_OK;
  }
  // Takes the place of curl's default certificate file for this request; peer and host checks stay
  // on.
  if (options.certificate_authority) {
    set = set && curl_easy_setopt(request, CURLOPT_CAINFO,
                                  options.certificate_authority->c_str()) == CURLE_OK;
  }
  if (!set) return Error{"the HTTP library refused the request's settings"};
  return easy;
}

std::string transfer_error(CURLcode code, const char* error_text) {
  return error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
}

struct FetchSink {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

// curl calls this once for each piece of the body, and a return value other than the piece's
// length ends the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<FetchSink*>(user);
  const auto length = size * count;
  // Tested before appending, so the body never grows past the limit: with a limit of 1000 and 900
  // bytes held, 100 more are taken and 101 are refused.
  if (sink.body.size() + length > sink.limit) {
    sink.too_large = true;
    return 0;  // ends the transfer with a write error
  }
  sink.body.append(data, length);
  return length;
}

// The pointers are borrowed from download_to_file, whose frame outlives the transfer. `refusal`
// and `write_failed` carry the reason for a stop back to it.
struct DownloadSink {
  CURL* request = nullptr;
  std::FILE* file = nullptr;
  const ChunkCallback* on_chunk = nullptr;
  const DownloadBounds* bounds = nullptr;
  std::uint64_t received = 0;
  bool body_started = false;
  bool write_failed = false;
  std::optional<std::string> refusal;  // why the body was refused
};

// curl reports -1 when the server gave no length; that becomes nothing, not a size of zero.
std::optional<std::uint64_t> announced_length(CURL* request) {
  curl_off_t announced = -1;
  if (curl_easy_getinfo(request, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
      announced >= 0) {
    return static_cast<std::uint64_t>(announced);
  }
  return std::nullopt;
}

// Ending the transfer from the write callback: curl reports a write error.
constexpr std::size_t kStopTransfer = 0;

std::size_t write_chunk(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<DownloadSink*>(user);
  const auto length = size * count;
  const auto total = announced_length(sink.request);
  const auto max_bytes = sink.bounds->max_bytes;
  // By the first piece the headers are in, so the announced length can be judged and `accept`
  // asked once, before any byte reaches the file.
  if (!sink.body_started) {
    sink.body_started = true;
    if (total && *total > max_bytes) {
      sink.refusal = "the download announces " + std::to_string(*total) + " bytes, more than the " +
                     std::to_string(max_bytes) + " allowed";
      return kStopTransfer;
    }
    if (sink.bounds->accept) {
      if (auto accepted = sink.bounds->accept(total); !accepted) {
        sink.refusal = accepted.error().message;
        return kStopTransfer;
      }
    }
  }
  // Counts what really arrives, since the announced length may be absent. `received` never exceeds
  // `max_bytes`, so the subtraction cannot wrap: with 1000 allowed and 900 received, a piece of
  // 200 is more than the 100 left.
  if (length > max_bytes - sink.received) {
    sink.refusal =
        "the download sent more than the " + std::to_string(max_bytes) + " bytes allowed";
    return kStopTransfer;
  }
  sink.received += length;
  if (std::fwrite(data, 1, length, sink.file) != length) {
    sink.write_failed = true;
    return kStopTransfer;
  }
  // An unset callback is skipped. A set one gets the length of this piece, not the running total.
  if (*sink.on_chunk) (*sink.on_chunk)(length, total);
  return length;
}

}  // namespace

Result<HttpsAnswer> fetch(const std::string& url, const HttpsOptions& options,
                          std::size_t max_body_bytes) {
  char error_text[CURL_ERROR_SIZE];
  auto easy = make_request(url, options, error_text);
  if (!easy) return easy.error();

  FetchSink sink;
  sink.limit = max_body_bytes;
  CURL* request = easy.value().get();
  if (curl_easy_setopt(request, CURLOPT_TIMEOUT, kFetchTimeoutSeconds) != CURLE_OK ||
      curl_easy_setopt(request, CURLOPT_WRITEFUNCTION, collect_body) != CURLE_OK ||
      curl_easy_setopt(request, CURLOPT_WRITEDATA, &sink) != CURLE_OK) {
    return Error{"the HTTP library refused the request's settings"};
  }
  const auto code = curl_easy_perform(request);
  // Comes before the check of `code`, which would otherwise report an oversized body as a plain
  // write error.
  if (sink.too_large) {
    return Error{"the answer from " + url + " is larger than " + std::to_string(max_body_bytes) +
                 " bytes"};
  }
  if (code != CURLE_OK)
    return Error{"request to " + url + " failed: " + transfer_error(code, error_text)};

  HttpsAnswer answer;
  curl_easy_getinfo(request, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(sink.body);
  return answer;
}

Result<void> download_to_file(const std::string& url, const std::filesystem::path& file,
                              const HttpsOptions& options, const ChunkCallback& on_chunk,
                              const DownloadBounds& bounds) {
  char error_text[CURL_ERROR_SIZE];
  auto easy = make_request(url, options, error_text);
  if (!easy) return easy.error();

  // Opening with "wb" empties an existing file before the request is sent, so even a failed
  // connection loses its old content.
  std::unique_ptr<std::FILE, decltype(&std::fclose)> output(std::fopen(file.c_str(), "wb"),
                                                            std::fclose);
  if (!output) return Error{"cannot create " + file.string()};

  CURL* request = easy.value().get();
  DownloadSink sink;
  sink.request = request;
  sink.file = output.get();
  sink.on_chunk = &on_chunk;
  sink.bounds = &bounds;
  // A status outside 2xx ends the transfer before its body reaches the file.
  if (curl_easy_setopt(request, CURLOPT_FAILONERROR, 1L) != CURLE_OK ||
      curl_easy_setopt(request, CURLOPT_WRITEFUNCTION, write_chunk) != CURLE_OK ||
      curl_easy_setopt(request, CURLOPT_WRITEDATA, &sink) != CURLE_OK) {
    return Error{"the HTTP library refused the request's settings"};
  }
  const auto code = curl_easy_perform(request);
  // A refusal or a failed write also makes `code` an error, so these more exact reasons are looked
  // at first.
  if (sink.refusal) return Error{*sink.refusal};
  if (sink.write_failed) return Error{"cannot write the download to " + file.string()};
  if (code != CURLE_OK) {
    return Error{"download from " + url + " failed: " + transfer_error(code, error_text)};
  }
  // stdio may still hold the last bytes. Flushing here lets a full disk be reported, as the result
  // of the closing fclose is dropped.
  if (std::fflush(output.get()) != 0) return Error{"cannot write the download to " + file.string()};
  return {};
}

}  // namespace shell_core::updates::libraries

/*
 * Runs one libcurl GET per call. transfer sets up a fresh easy handle, streams the body through
 * on_data into the Transfer's sink, and turns the outcome into an error text or the response
 * status. get collects the body into a string and download writes it to a descriptor; each builds
 * a Transfer, hands it to transfer, then judges the status. The Transfer counts bytes against the
 * cap and carries the sink's own error text back, since libcurl sees a refused write only as
 * CURLE_WRITE_ERROR.
 */
#include "common/error.hpp"
#include "platform/https.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/files.hpp"

namespace platform::https {
namespace {

// libcurl's global state is set up once, before the first handle, from any
// thread.
void initialise_once() {
  // call_once makes concurrent first callers wait until curl_global_init has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  uint64_t max_bytes = 0;
  uint64_t taken = 0;
  bool too_large = false;
  // Gives false to stop the transfer.
  std::function<bool(std::string_view)> sink;
  std::string sink_error;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // With max_bytes 65'536, taken 65'000 and a 1'000-byte chunk, the sum exceeds the cap, so
  // nothing of that chunk reaches the sink.
  if (t->taken + n > t->max_bytes) {
    t->too_large = true;
    return 0;  // anything but n ends the transfer with CURLE_WRITE_ERROR
  }
  t->taken += n;
  // A sink that refuses also gives 0; download leaves its reason in sink_error.
  if (!t->sink(std::string_view(data, n))) return 0;
  return n;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Runs one GET; gives the response status.
[[nodiscard]] common::Result<long> transfer(const Request& request, Transfer& t) {
  if (!request.url.starts_with("https://")) return common::fail("only https addresses are fetched");
  initialise_once();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return common::fail("the HTTP client could not be created");
  CURL* c = curl.get();
  char error[CURL_ERROR_SIZE] = {};
  // CURLOPT_MAXFILESIZE_LARGE refuses an announced length up front; on_data catches bodies that
  // announce none.
  t.max_bytes = request.max_bytes;
  const bool set =
      curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.whole.count())) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect.count())) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str()) == CURLE_OK &&
      // Threads of the command pool: no signals for time limits.
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes)) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
      (request.ca_file.empty() || curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str()) == CURLE_OK);
  if (!set) return common::fail("the HTTP client refused its settings");
  CURLcode done = curl_easy_perform(c);
  // Checked before the write error, because the cap in on_data also ends the transfer with
  // CURLE_WRITE_ERROR while sink_error stays empty.
  if (t.too_large || done == CURLE_FILESIZE_EXCEEDED)
    return common::fail(fmt::format("the answer is larger than {} bytes", request.max_bytes));
  if (done == CURLE_WRITE_ERROR && !t.sink_error.empty()) return common::fail(t.sink_error);
  if (done != CURLE_OK) return common::fail(*error ? std::string(error) : std::string(curl_easy_strerror(done)));
  long status = 0;
  // The status stays 0 when libcurl has no response code to give.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

common::Result<std::string> get(const Request& request) {
  std::string body;
  Transfer t;
  t.sink = [&body](std::string_view bytes) {
    body.append(bytes);
    return true;
  };
  auto status = transfer(request, t);
  NORVALE_TRY(status);
  if (*status >= 400) return common::fail(fmt::format("the server answered with status {}", *status));
  return body;
}

common::Result<void> download(const Request& request, int fd) {
  Transfer t;
  // The lambda is stored in t itself and reaches back into it by reference to record a failed
  // write.
  t.sink = [fd, &t](std::string_view bytes) {
    auto written = write_all(fd, bytes);
    if (!written) t.sink_error = written.error();
    return written.has_value();
  };
  auto status = transfer(request, t);
  NORVALE_TRY(status);
  if (*status != 200) return common::fail(fmt::format("the server answered with status {}", *status));
  return {};
}

}  // namespace platform::https

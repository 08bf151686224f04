// Blocking HTTPS requests for the update feed: https only (never plain http,
// never another scheme), certificates checked, redirects never followed, a
// time limit for connecting and one for the whole request, and a cap on the
// bytes taken in.
//
//   platform::https::Request r{.url = manifest_address};
//   common::Result<std::string> body = platform::https::get(r);
//
// A failure's text is for diagnostics only: which step failed and why.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/error.hpp"

namespace platform::https {

struct Request {
  std::string url;
  std::chrono::milliseconds whole{10'000};
  std::chrono::milliseconds connect{5'000};
  // More than this, announced or read, fails the request.
  uint64_t max_bytes = 65'536;
  std::string user_agent = "Norvale";
  // Certificate authorities to trust instead of the system's; only tests,
  // whose local server has a certificate of its own, set it.
  std::string ca_file;
};

// The body of any answer below 400 (a redirect's own body included, as it
// is not followed); an error status (400 to 599) fails.
[[nodiscard]] common::Result<std::string> get(const Request& request);

// Writes the body of a 200 answer to `fd` (already open for writing); any
// other status, a redirect included, fails.
[[nodiscard]] common::Result<void> download(const Request& request, int fd);

}  // namespace platform::https

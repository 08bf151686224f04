#include "common/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace common {

std::string os_error(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, code);
}

}  // namespace common

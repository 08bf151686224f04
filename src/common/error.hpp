// The texts in which failures reach the user and the logs.
#pragma once

#include <cerrno>
#include <string>

namespace common {

// "{description} (os error {code})", the system's description of the error number.
std::string os_error(int code);
// os_error(errno), read at the call.
inline std::string last_os_error() { return os_error(errno); }

}  // namespace common

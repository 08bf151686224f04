// The texts in which failures reach the user and the logs, and the one way
// a failure travels: std::expected whose error is the exact sentence the
// user sees (or a small typed error whose text() gives it).
//
//   common::Result<Photo> load(const Path& p) {
//     if (!exists(p)) return common::fail("Photo is unavailable");
//     ...
//   }
#pragma once

#include <cerrno>
#include <expected>
#include <string>
#include <utility>

namespace common {

// A value, or the sentence that says what failed.
template <class T>
using Result = std::expected<T, std::string>;

// The failure of a Result, from its sentence.
[[nodiscard]] inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// "{description} (os error {code})", the system's description of the error number.
std::string os_error(int code);
// os_error(errno), read at the call.
inline std::string last_os_error() { return os_error(errno); }

}  // namespace common

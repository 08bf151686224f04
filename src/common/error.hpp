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

// Hands the failure of `expr` (any std::expected: a Result, a typed error)
// on to the caller of the enclosing function or lambda, as LLVM's and
// Abseil's return-if-error do; goes on when it holds a value, which stays in
// `expr`:
//
//   auto conn = store::connect(project);
//   NORVALE_TRY(conn);
//   NORVALE_TRY(conn->execute("DELETE FROM jobs"));
//
// A failure that needs other words or a cleanup first is written out.
#define NORVALE_TRY(...)                                                                                    \
  do {                                                                                                      \
    if (auto&& norvale_try_result_ = (__VA_ARGS__); !norvale_try_result_)                                   \
      return ::std::unexpected(::std::forward<decltype(norvale_try_result_)>(norvale_try_result_).error()); \
  } while (false)

// The failure of a Result, from its sentence.
[[nodiscard]] inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// "{description} (os error {code})", the system's description of the error number.
std::string os_error(int code);
// os_error(errno), read at the call.
inline std::string last_os_error() { return os_error(errno); }

}  // namespace common

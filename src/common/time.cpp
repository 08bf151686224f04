/*
 * Reads the system clock and formats Unix times as UTC text through gmtime_r and fmt.
 */
#include "common/time.hpp"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace common::time {

int64_t now_unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

static std::tm utc(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::string sqlite_utc(int64_t s) {
  auto tm = utc(s);
  // tm_year counts from 1900 and tm_mon from 0.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string iso_utc_ms(int64_t ms) {
  // Rounds down rather than toward zero, so the millisecond part stays 0 to 999: -1 ms gives s =
  // -1 and .999 of the second before the epoch.
  int64_t s = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  auto tm = utc(s);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms - s * 1000);
}

}  // namespace common::time

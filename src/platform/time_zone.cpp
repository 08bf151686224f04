#include "platform/time_zone.hpp"

#include <cstdlib>
#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace platform::time_zone {

std::optional<int32_t> offset_minutes_at(int64_t unix_seconds) {
  if (unix_seconds < std::numeric_limits<std::time_t>::min() || unix_seconds > std::numeric_limits<std::time_t>::max())
    return std::nullopt;
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return static_cast<int32_t>(tm.tm_gmtoff / 60);
}

int32_t current_offset_minutes() { return offset_minutes_at(std::time(nullptr)).value_or(0); }

bool keeps_offset(int32_t minutes) {
  // Weekly steps: no zone keeps summer time, or leaves it, for less than a
  // week, so both of a zone's offsets are met.
  constexpr int64_t kWeek = 7 * 86'400;
  constexpr int64_t kWeeksEachSide = 53;
  const int64_t now = std::time(nullptr);
  for (int64_t week = -kWeeksEachSide; week <= kWeeksEachSide; ++week)
    if (offset_minutes_at(now + week * kWeek) == minutes) return true;
  return false;
}

std::string rules_key() {
  // The names and offset are those of the rules loaded, which placing an
  // instant loads the first time.
  (void)current_offset_minutes();
  const char* variable = std::getenv("TZ");
  return fmt::format("{}{}|{}|{}|{}|{}", variable ? "=" : "unset", variable ? variable : "", ::tzname[0], ::tzname[1],
                     ::timezone, ::daylight);
}

}  // namespace platform::time_zone

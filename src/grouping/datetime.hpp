// Calendar dates and wall-clock date-times without zone, to the nanosecond:
// the one time type of the grouping. Capture times, local times, group starts
// and the day classes all use it.
//
// A date is a count of days from 1970-01-01 in the proleptic Gregorian
// calendar, so date arithmetic is integer arithmetic and the order of dates is
// the order of the counts. Years from -262143 to 262142 are representable;
// shifting a date-time past either end gives nothing rather than a wrapped
// value.
//
//   auto t = grouping::DateTime::from_civil(2024, 12, 31, 23, 30, 0);
//   auto later = t->plus_minutes(60);          // 2025-01-01T00:30:00
//   later->text();                             // "2025-01-01T00:30:00"
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace grouping {

inline constexpr int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr int64_t kNanosPerDay = 86'400 * kNanosPerSecond;

struct Date {
  static constexpr int64_t kMinYear = -262143;
  static constexpr int64_t kMaxYear = 262142;

  int64_t days = 0;  // since 1970-01-01

  // None for a day that does not exist (Feb 30) or a year out of range.
  static std::optional<Date> from_civil(int64_t year, unsigned month, unsigned day);
  int64_t year() const;
  unsigned month() const;
  unsigned day() const;
  // YYYY-MM-DD; years outside 0..9999 carry a sign and at least four digits.
  std::string text() const;

  auto operator<=>(const Date&) const = default;
};

struct DateTime {
  Date date;
  int64_t nanos = 0;  // into the day, 0 .. kNanosPerDay - 1

  static std::optional<DateTime> from_civil(int64_t year, unsigned month, unsigned day, unsigned hour,
                                            unsigned minute, unsigned second, uint32_t nanosecond = 0);
  // The written form back: YYYY-MM-DDTHH:MM:SS with an optional fraction of
  // 1 to 9 digits; none for anything else.
  static std::optional<DateTime> parse(std::string_view text);

  unsigned hour() const { return static_cast<unsigned>(nanos / (3600 * kNanosPerSecond)); }
  unsigned minute() const { return static_cast<unsigned>(nanos / (60 * kNanosPerSecond) % 60); }
  unsigned second() const { return static_cast<unsigned>(nanos / kNanosPerSecond % 60); }
  uint32_t subsecond_nanos() const { return static_cast<uint32_t>(nanos % kNanosPerSecond); }

  // None when the result leaves the representable years.
  std::optional<DateTime> plus_minutes(int64_t minutes) const;
  // `later` minus this, in nanoseconds, saturated to the int64 range (about
  // 292 years either way), which keeps every comparison with a shorter span
  // exact.
  int64_t nanos_until(const DateTime& later) const;

  // YYYY-MM-DDTHH:MM:SS, then .mmm, .uuuuuu or .nnnnnnnnn when the fraction
  // is not zero, in the shortest of the three that holds it exactly.
  std::string text() const;
  common::json::Value to_json() const { return text(); }

  auto operator<=>(const DateTime&) const = default;
};

}  // namespace grouping

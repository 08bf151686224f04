/*
 * Converts between calendar dates and a day count, and between date-times and text. Date holds the
 * day count, and DateTime adds nanoseconds since midnight; each of year, month and day recomputes
 * the calendar date from the count. from_civil validates every field before converting, and parse
 * accepts only the exact form text writes. plus_minutes and nanos_until work on days and
 * nanoseconds separately, refusing or saturating at the edges.
 */
#include "grouping/datetime.hpp"

#include <limits>

#include <fmt/format.h>

namespace grouping {
namespace {

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Howard Hinnant's days_from_civil / civil_from_days: exact for every
// proleptic Gregorian date, with eras of 400 years so that the arithmetic
// stays in non-negative remainders.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

Civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12; from_civil tests the month first, so the || never reaches this call with a
  // bad month.
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Day bounds for plus_minutes, which refuses any shift that lands outside the supported years.
const int64_t kMinDays = days_from_civil(Date::kMinYear, 1, 1);
const int64_t kMaxDays = days_from_civil(Date::kMaxYear, 12, 31);

// Reads exactly `count` ASCII digits at `pos`.
std::optional<int64_t> digits(std::string_view text, size_t pos, size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int64_t v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<Date> Date::from_civil(int64_t year, unsigned month, unsigned day) {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
    return std::nullopt;
  return Date{days_from_civil(year, month, day)};
}

int64_t Date::year() const { return civil_from_days(days).year; }
unsigned Date::month() const { return civil_from_days(days).month; }
unsigned Date::day() const { return civil_from_days(days).day; }

std::string Date::text() const {
  const Civil c = civil_from_days(days);
  // Years 0..9999 print four digits; any other year prints a sign and at least four digits, so -1
  // writes "-0001" and 10000 writes "+10000".
  if (c.year >= 0 && c.year <= 9999) return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
  return fmt::format("{:+05}-{:02}-{:02}", c.year, c.month, c.day);
}

std::optional<DateTime> DateTime::from_civil(int64_t year, unsigned month, unsigned day, unsigned hour,
                                             unsigned minute, unsigned second, uint32_t nanosecond) {
  auto date = Date::from_civil(year, month, day);
  if (!date || hour > 23 || minute > 59 || second > 59 || nanosecond >= kNanosPerSecond) return std::nullopt;
  // For example, 01:02:03.5 gives (62*60+3)*10^9 + 500000000 = 3723500000000 nanoseconds.
  return DateTime{*date, ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * kNanosPerSecond + nanosecond};
}

std::optional<DateTime> DateTime::parse(std::string_view text) {
  size_t pos = 0;
  int64_t sign = 1;
  size_t year_digits = 4;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    sign = text[0] == '-' ? -1 : 1;
    pos = 1;
    // A signed year runs up to the next '-', so "+10000-01-02T…" gives year_digits 5; fewer than
    // four digits after the sign is refused.
    year_digits = text.find('-', 1);
    if (year_digits == std::string_view::npos || year_digits < 5) return std::nullopt;
    year_digits -= 1;
  }
  auto year = digits(text, pos, year_digits);
  pos += year_digits;
  if (!year || year_digits > 7 || pos >= text.size() || text[pos] != '-') return std::nullopt;
  // Only the written form: a sign exactly when the year is outside 0..9999.
  if (pos != year_digits && (sign > 0 ? *year <= 9999 : *year == 0)) return std::nullopt;
  auto month = digits(text, pos + 1, 2);
  // Each separator is checked before the digits after it are read, so a missing '-' or ':' gives
  // none.
  auto day = pos + 3 < text.size() && text[pos + 3] == '-' ? digits(text, pos + 4, 2) : std::nullopt;
  pos += 6;
  if (!month || !day || pos >= text.size() || text[pos] != 'T') return std::nullopt;
  auto hour = digits(text, pos + 1, 2);
  auto minute = pos + 3 < text.size() && text[pos + 3] == ':' ? digits(text, pos + 4, 2) : std::nullopt;
  auto second = pos + 6 < text.size() && text[pos + 6] == ':' ? digits(text, pos + 7, 2) : std::nullopt;
  pos += 9;
  if (!hour || !minute || !second) return std::nullopt;
  uint32_t fraction = 0;
  if (pos < text.size()) {
    // One to nine fraction digits, scaled to nanoseconds: ".5" has count 1 and becomes 500000000.
    const size_t count = text.size() - pos - 1;
    auto f = text[pos] == '.' && count >= 1 && count <= 9 ? digits(text, pos + 1, count) : std::nullopt;
    if (!f) return std::nullopt;
    fraction = static_cast<uint32_t>(*f);
    for (size_t i = count; i < 9; ++i) fraction *= 10;
  }
  return from_civil(sign * *year, static_cast<unsigned>(*month), static_cast<unsigned>(*day),
                    static_cast<unsigned>(*hour), static_cast<unsigned>(*minute), static_cast<unsigned>(*second),
                    fraction);
}

std::optional<DateTime> DateTime::plus_minutes(int64_t minutes) const {
  // Minutes of a 32-bit offset cannot overflow this sum; anything larger is
  // not a shift the grouping makes.
  constexpr int64_t kNanosPerMinute = 60 * kNanosPerSecond;
  if (minutes > std::numeric_limits<int32_t>::max() || minutes < std::numeric_limits<int32_t>::min())
    return std::nullopt;
  // Whole days and the remainder are split first: 90 minutes past 23:30 gives a shifted 25:00 in
  // nanoseconds, which the step below turns into 01:00 of the next day. The remainder is under one
  // day either way, so one correction suffices.
  const int64_t shifted = nanos + (minutes % 1440) * kNanosPerMinute;
  int64_t days = date.days + minutes / 1440;
  int64_t rest = shifted;
  if (rest < 0) {
    rest += kNanosPerDay;
    --days;
  } else if (rest >= kNanosPerDay) {
    rest -= kNanosPerDay;
    ++days;
  }
  if (days < kMinDays || days > kMaxDays) return std::nullopt;
  return DateTime{Date{days}, rest};
}

int64_t DateTime::nanos_until(const DateTime& later) const {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // One day of headroom keeps days*kNanosPerDay plus a difference of under a day inside int64;
  // beyond it the result saturates.
  constexpr int64_t kSafeDays = kMax / kNanosPerDay - 1;
  const int64_t days = later.date.days - date.days;
  if (days > kSafeDays) return kMax;
  if (days < -kSafeDays) return std::numeric_limits<int64_t>::min();
  return days * kNanosPerDay + (later.nanos - nanos);
}

std::string DateTime::text() const {
  std::string out = date.text();
  out += fmt::format("T{:02}:{:02}:{:02}", hour(), minute(), second());
  const uint32_t f = subsecond_nanos();
  if (f == 0) return out;
  // The shortest of three, six or nine digits that holds f exactly: 500000000 writes ".500", so a
  // parsed ".5" comes back as ".500".
  if (f % 1'000'000 == 0) return out + fmt::format(".{:03}", f / 1'000'000);
  if (f % 1'000 == 0) return out + fmt::format(".{:06}", f / 1'000);
  return out + fmt::format(".{:09}", f);
}

}  // namespace grouping

// The computer's zone by the system's rules: the offset at an instant, and
// which offsets the zone keeps around now.
#include <gtest/gtest.h>

#include <vector>

#include "platform/time_zone.hpp"
#include "support/time_zone.hpp"

namespace {

constexpr int64_t kJune2024 = 1718452800;     // 2024-06-15T12:00:00Z
constexpr int64_t kJanuary2024 = 1705320000;  // 2024-01-15T12:00:00Z

TEST(TimeZone, OffsetsFollowTheZonesRulesAtEachInstant) {
  struct Case {
    const char* tz;
    int32_t june, january;
    std::vector<int32_t> kept, not_kept;
  } const cases[] = {
      {"Europe/Vienna", 120, 60, {60, 120}, {0, 180, -300}},    // summer time in June
      {"America/New_York", -240, -300, {-240, -300}, {0, 60}},  // west of UTC
      {"Australia/Sydney", 600, 660, {600, 660}, {0, 540}},     // summer time in January
      {"Asia/Kathmandu", 345, 345, {345}, {330, 360}},          // a quarter hour, no summer time
      {"UTC0", 0, 0, {0}, {60}},                                // a POSIX rule
  };
  for (const Case& c : cases) {
    const test_support::ScopedTimeZone zone(c.tz);
    EXPECT_EQ(platform::time_zone::offset_minutes_at(kJune2024), c.june) << c.tz;
    EXPECT_EQ(platform::time_zone::offset_minutes_at(kJanuary2024), c.january) << c.tz;
    for (int32_t minutes : c.kept) EXPECT_TRUE(platform::time_zone::keeps_offset(minutes)) << c.tz << " " << minutes;
    for (int32_t minutes : c.not_kept)
      EXPECT_FALSE(platform::time_zone::keeps_offset(minutes)) << c.tz << " " << minutes;
  }
}

}  // namespace

// A whole timeline through local times, home detection, day classes and the
// preset levels: two weeks at home in Prague, then a holiday in Tokyo shot on
// a phone whose videos are stored in UTC and on a camera set to local time.
#include <algorithm>

#include <gtest/gtest.h>

#include "grouping/days.hpp"
#include "grouping/home.hpp"
#include "grouping/segments.hpp"

namespace {

using grouping::CaptureTime;
using grouping::DateTime;
using grouping::Item;

constexpr grouping::Position kPrague{50.0755, 14.4378};
constexpr grouping::Position kTokyo{35.6762, 139.6503};

DateTime at(unsigned d, unsigned h, unsigned mi = 0) { return *DateTime::from_civil(2024, 7, d, h, mi, 0); }

Item photo(std::string id, std::string device, CaptureTime time, std::optional<grouping::Position> gps) {
  Item i;
  i.id = std::move(id);
  i.path = i.id + ".jpg";
  i.device = std::move(device);
  i.time = time;
  i.gps = gps;
  return i;
}

std::vector<Item> holiday() {
  std::vector<Item> items;
  char id[16];
  // At home, July 1-10, morning and evening, phone on summer time; July 11
  // is spent flying.
  for (unsigned d = 1; d <= 10; ++d)
    for (unsigned h : {10u, 18u}) {
      std::snprintf(id, sizeof id, "home-%02u-%02u", d, h);
      items.push_back(photo(id, "iPhone 12", CaptureTime::local(at(d, h), 120), kPrague));
    }
  // Landed in Tokyo half an hour after midnight on July 12, local time.
  items.push_back(photo("tokyo-arrival", "iPhone 12", CaptureTime::local(at(12, 0, 30), 540), kTokyo));
  for (unsigned d = 12; d <= 16; ++d) {
    std::snprintf(id, sizeof id, "tokyo-%02u", d);
    items.push_back(photo(id, "iPhone 12", CaptureTime::local(at(d, 14), 540), kTokyo));
    std::snprintf(id, sizeof id, "canon-%02u", d);
    items.push_back(photo(id, "Canon EOS R5", CaptureTime::local(at(d, 16)), std::nullopt));
  }
  // The first video in Tokyo, 16:00 UTC on July 11: 01:00 on July 12 there.
  Item video = photo("tokyo-video", "iPhone 12", CaptureTime::utc(at(11, 16)), std::nullopt);
  video.kind = grouping::MediaKind::Video;
  items.push_back(video);
  return items;
}

struct Cut {
  std::vector<grouping::Entry> dated;
  std::optional<grouping::home::Home> home;
  std::vector<grouping::Segment> segments;

  size_t position_of(std::string_view id) const {
    for (size_t p = 0; p < dated.size(); ++p)
      if (dated[p].item->id == id) return p;
    ADD_FAILURE() << id << " is not dated";
    return 0;
  }
  const grouping::Segment& segment_of(std::string_view id) const {
    const size_t p = position_of(id);
    return *std::find_if(segments.begin(), segments.end(), [&](const auto& s) { return s.start <= p && p < s.end; });
  }
};

Cut cut(const std::vector<Item>& items, const grouping::days::SampleFilter& lends,
        const store::grouping_config::Settings& settings) {
  Cut out;
  const auto local = grouping::days::local_times(items, settings.fallback_utc_offset_minutes, lends);
  for (size_t i = 0; i < items.size(); ++i)
    if (local[i]) out.dated.push_back({&items[i], *local[i], true});
  std::stable_sort(out.dated.begin(), out.dated.end(), [](const auto& a, const auto& b) {
    return a.local != b.local ? a.local < b.local : a.item->id < b.item->id;
  });
  std::vector<grouping::home::DaySample> samples;
  std::vector<DateTime> times;
  for (const auto& e : out.dated) {
    times.push_back(e.local);
    if (e.item->gps) samples.push_back({e.local.date, e.item->gps->latitude, e.item->gps->longitude});
  }
  out.home = grouping::home::find(samples);
  const auto days = grouping::days::classify(out.dated, grouping::days::positions_of(out.dated), out.home, settings.away_distance_km);
  const grouping::PositionIndex none;
  out.segments = grouping::preset_segments({days, times, {}, false, none}, settings, 3);
  return out;
}

TEST(GroupingHoliday, TheUtcVideoJoinsTheTripItWasShotOn) {
  const auto items = holiday();
  store::grouping_config::Settings settings;
  settings.fallback_utc_offset_minutes = 60;
  const Cut c = cut(items, [](const Item&) { return true; }, settings);

  ASSERT_TRUE(c.home);
  EXPECT_NEAR(c.home->latitude, kPrague.latitude, 1e-9);
  EXPECT_EQ(c.home->days, 10u);
  EXPECT_EQ(c.home->geotagged_days, 15u);

  // Ten days at home are one event at the balanced preset (evening to
  // morning is 16 hours, under level 2's 30); the holiday is one trip from
  // the arrival to the last camera photo, whose days have no position.
  ASSERT_EQ(c.segments.size(), 2u);
  EXPECT_EQ(c.segments[0], (grouping::Segment{0, 20, false}));
  EXPECT_EQ(c.segments[1], (grouping::Segment{20, items.size(), true}));
  EXPECT_EQ(c.dated[c.position_of("tokyo-video")].local, at(12, 1));
  EXPECT_TRUE(c.segment_of("tokyo-video").trip);
  EXPECT_TRUE(c.segment_of("canon-16").trip);
}

TEST(GroupingHoliday, WithoutItsDevicesOffsetsTheVideoFallsADayEarly) {
  const auto items = holiday();
  store::grouping_config::Settings settings;
  settings.fallback_utc_offset_minutes = 60;
  // The phone's photos may not lend (as when they were all sent elsewhere):
  // the video takes the fallback offset and lands on the afternoon of July
  // 11, in the event at home, which is the fault the borrowing prevents.
  const Cut c = cut(items, [](const Item& i) { return i.device != "iPhone 12"; }, settings);
  EXPECT_EQ(c.dated[c.position_of("tokyo-video")].local, at(11, 17));
  EXPECT_FALSE(c.segment_of("tokyo-video").trip);
}

}  // namespace

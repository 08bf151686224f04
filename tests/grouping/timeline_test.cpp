// Local times, home detection and day classes on synthetic timelines.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "grouping/days.hpp"
#include "grouping/group.hpp"
#include "grouping/home.hpp"
#include "places/places.hpp"
#include "support/time_zone.hpp"

namespace {

using grouping::CaptureTime;
using grouping::Date;
using grouping::DateTime;
using grouping::Item;
using grouping::days::OffsetSample;
using std::nullopt;
using std::optional;

DateTime at(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi = 0, unsigned s = 0) {
  return *DateTime::from_civil(y, mo, d, h, mi, s);
}
Date day(int64_t y, unsigned mo, unsigned d) { return *Date::from_civil(y, mo, d); }

Item item(std::string id, std::string device, optional<CaptureTime> time) {
  Item i;
  i.id = std::move(id);
  i.device = std::move(device);
  i.time = time;
  i.path = i.id + ".jpg";
  return i;
}

const grouping::days::SampleFilter kEveryone = [](const Item&) { return true; };

TEST(GroupingNearestOffset, PicksTheNearestSampleAndTheEarlierOnATie) {
  const std::vector<OffsetSample> samples{
      {at(2024, 7, 1, 10), 120}, {at(2024, 7, 1, 20), 180}, {at(2024, 7, 3, 0), -300}};
  struct Case {
    DateTime utc;
    optional<int32_t> offset;
  } const cases[] = {
      {at(2024, 6, 1, 0), 120},                // before every sample: the first
      {at(2024, 7, 1, 10), 120},               // exactly on a sample
      {at(2024, 7, 1, 14, 59, 59), 120},       // nearer the earlier
      {at(2024, 7, 1, 15), 120},               // halfway: the earlier wins
      {at(2024, 7, 1, 15, 0, 1), 180},         // nearer the later
      {at(2024, 7, 1, 20), 180},               // on the second sample
      {at(2024, 7, 2, 10, 0, 1), -300},        // nearer the last
      {at(2025, 1, 1, 0), -300},               // after every sample: the last
  };
  for (const auto& c : cases) EXPECT_EQ(grouping::days::nearest_offset(samples, c.utc), c.offset) << c.utc.text();
  EXPECT_EQ(grouping::days::nearest_offset({}, at(2024, 1, 1, 0)), nullopt);
}

// A phone in Prague (UTC+2) that flies to New York (UTC-4); its videos are
// stored in UTC. A camera without offsets and one without any local time ride
// along.
TEST(GroupingLocalTimes, UtcVideosBorrowTheirOwnDevicesOffset) {
  const std::vector<Item> items{
      item("p1", "iPhone 12", CaptureTime::local(at(2024, 7, 1, 9), 120)),
      item("v1", "iPhone 12", CaptureTime::utc(at(2024, 7, 1, 22, 30))),  // 00:30 next day in Prague
      item("p2", "iPhone 12", CaptureTime::local(at(2024, 7, 5, 18), -240)),
      item("v2", "iPhone 12", CaptureTime::utc(at(2024, 7, 6, 2))),  // 22:00 the evening before in New York
      item("c1", "Canon EOS R5", CaptureTime::local(at(2024, 7, 2, 12))),  // no offset: unchanged, lends nothing
      item("c2", "Canon EOS R5", CaptureTime::utc(at(2024, 7, 2, 12))),   // no sample of its own: fallback
      item("n1", "iPhone 12", nullopt),
      item("v0", "iPhone 12", CaptureTime::utc(at(2024, 6, 1, 0))),  // before every sample: the first
  };
  const auto local = grouping::days::local_times(items, 60, kEveryone);
  ASSERT_EQ(local.size(), items.size());
  EXPECT_EQ(local[0], at(2024, 7, 1, 9));
  EXPECT_EQ(local[1], at(2024, 7, 2, 0, 30));
  EXPECT_EQ(local[2], at(2024, 7, 5, 18));
  EXPECT_EQ(local[3], at(2024, 7, 5, 22));
  EXPECT_EQ(local[4], at(2024, 7, 2, 12));
  EXPECT_EQ(local[5], at(2024, 7, 2, 13));
  EXPECT_EQ(local[6], nullopt);
  EXPECT_EQ(local[7], at(2024, 6, 1, 2));
}

// A UTC time whose own device lent nothing: an Android phone's video without
// make or model, on a trip at UTC-3, sorted on a computer at UTC+1. Its file
// name, then another device's clock the same day, then the fallback.
TEST(GroupingLocalTimes, AVideoWithoutItsOwnSamplesFindsItsZone) {
  const CaptureTime video_time = CaptureTime::utc(at(2019, 12, 20, 20, 8, 34));
  const CaptureTime trip_photo = CaptureTime::local(at(2019, 12, 20, 16), -180);
  const CaptureTime home_photo = CaptureTime::local(at(2019, 12, 18, 9), 60);  // two days earlier
  // Each device's samples are one sorted run; the nearest (UTC 19:00, -5 h)
  // is in the last run to be merged.
  const std::vector<std::pair<std::string, CaptureTime>> five_devices{
      {"Canon EOS R5", home_photo},
      {"Galaxy S10", CaptureTime::local(at(2019, 12, 19, 10), -180)},
      {"Pixel 7", CaptureTime::local(at(2019, 12, 21, 10), 60)},
      {"Nikon Z6", CaptureTime::local(at(2019, 12, 20, 19), 330)},
      {"Fujifilm X-T4", CaptureTime::local(at(2019, 12, 20, 14), -300)},
  };
  struct Case {
    std::string name;
    std::string device;  // of the video
    std::string path;    // of the video
    std::vector<std::pair<std::string, CaptureTime>> lenders;
    DateTime local;
  } const cases[] = {
      {"own device's samples win over its name", "Galaxy S10", "VID_20191220_210834.mp4",
       {{"Galaxy S10", trip_photo}}, at(2019, 12, 20, 17, 8, 34)},
      {"the name's offset", "Other device", "VID_20191220_170832.mp4", {}, at(2019, 12, 20, 17, 8, 34)},
      {"the name before another device the same day", "Other device", "VID_20191220_180834.mp4",
       {{"Galaxy S10", trip_photo}}, at(2019, 12, 20, 18, 8, 34)},
      {"a name in Samsung's form", "Other device", "20191220_170834.mp4", {}, at(2019, 12, 20, 17, 8, 34)},
      {"a name with dashes and dots", "Other device", "2019-12-20 17.08.36.mp4", {}, at(2019, 12, 20, 17, 8, 34)},
      {"a half-hour zone", "Other device", "VID_20191221_013834.mp4", {}, at(2019, 12, 21, 1, 38, 34)},
      {"five seconds of slack", "Other device", "VID_20191220_170829.mp4", {}, at(2019, 12, 20, 17, 8, 34)},
      {"another device the same day", "Other device", "clip.mp4", {{"Galaxy S10", trip_photo}},
       at(2019, 12, 20, 17, 8, 34)},
      {"the nearest of several devices", "Other device", "clip.mp4",
       {{"Canon EOS R5", home_photo}, {"Galaxy S10", trip_photo}}, at(2019, 12, 20, 17, 8, 34)},
      {"the nearest of five devices", "Other device", "clip.mp4", five_devices, at(2019, 12, 20, 15, 8, 34)},
      {"another device more than a day away", "Other device", "clip.mp4", {{"Canon EOS R5", home_photo}},
       at(2019, 12, 20, 21, 8, 34)},
      {"nothing: the fallback", "Other device", "clip.mp4", {}, at(2019, 12, 20, 21, 8, 34)},
      {"a name not a whole offset away", "Other device", "VID_20191220_170100.mp4", {},
       at(2019, 12, 20, 21, 8, 34)},
      {"six seconds off", "Other device", "VID_20191220_170828.mp4", {}, at(2019, 12, 20, 21, 8, 34)},
      {"a name written in UTC", "Other device", "VID_20191220_200834.mp4", {}, at(2019, 12, 20, 21, 8, 34)},
      {"a name more than 14 hours away", "Other device", "VID_20191221_110834.mp4", {},
       at(2019, 12, 20, 21, 8, 34)},
      {"a name that is no date", "Other device", "VID_20191350_170834.mp4", {}, at(2019, 12, 20, 21, 8, 34)},
      {"digits glued to the date", "Other device", "120191220_170834.mp4", {}, at(2019, 12, 20, 21, 8, 34)},
      {"only the file name counts", "Other device", "DCIM/20191220_170834/clip.mp4", {},
       at(2019, 12, 20, 21, 8, 34)},
      {"a name wrong, a device the same day", "Other device", "VID_20191220_170100.mp4",
       {{"Galaxy S10", trip_photo}}, at(2019, 12, 20, 17, 8, 34)},
  };
  for (const Case& c : cases) {
    std::vector<Item> items;
    for (const auto& [device, time] : c.lenders) items.push_back(item("p" + std::to_string(items.size()), device, time));
    Item video = item("v", c.device, video_time);
    video.kind = grouping::MediaKind::Video;
    video.path = c.path;
    items.push_back(video);
    const auto local = grouping::days::local_times(items, 60, kEveryone);
    EXPECT_EQ(local.back(), c.local) << c.name;
  }
}

// The trip: three photos at UTC-3 and the phone's untouched video,
// which belongs between the 16:00 and the 18:00 photo.
TEST(GroupingLocalTimes, ThePhoneVideoLandsBetweenItsPhotos) {
  Item video = item("v", "Other device", CaptureTime::utc(at(2019, 12, 20, 20, 8, 34)));
  video.path = "Camera/VID_20191220_170832.mp4";
  const std::vector<Item> items{
      item("a", "Galaxy S10", CaptureTime::local(at(2019, 12, 20, 14), -180)),
      item("b", "Galaxy S10", CaptureTime::local(at(2019, 12, 20, 16), -180)),
      item("c", "Galaxy S10", CaptureTime::local(at(2019, 12, 20, 18), -180)),
      video,
  };
  const auto local = grouping::days::local_times(items, 60, kEveryone);
  EXPECT_GT(local[3], local[1]);
  EXPECT_LT(local[3], local[2]);
  // A filter that keeps the photos from lending leaves the name to decide.
  const auto alone = grouping::days::local_times(items, 60, [](const Item& i) { return i.id == "v"; });
  EXPECT_EQ(alone[3], at(2019, 12, 20, 17, 8, 34));
}

TEST(GroupingLocalTimes, NewYearAndTheDateLine) {
  const std::vector<Item> items{
      // Auckland (UTC+13) on New Year's Eve; the video is stored in UTC.
      item("nz", "Pixel 7", CaptureTime::local(at(2024, 12, 31, 23, 50), 13 * 60)),
      item("nzv", "Pixel 7", CaptureTime::utc(at(2024, 12, 31, 11, 5))),
      // Samoa side of the line (UTC-11) a day later by UTC.
      item("ws", "Pixel 7", CaptureTime::local(at(2025, 1, 1, 9), -11 * 60)),
      item("wsv", "Pixel 7", CaptureTime::utc(at(2025, 1, 1, 21))),
  };
  const auto local = grouping::days::local_times(items, 0, kEveryone);
  EXPECT_EQ(local[1], at(2025, 1, 1, 0, 5));  // already the new year in Auckland
  EXPECT_EQ(local[3], at(2025, 1, 1, 10));
}

TEST(GroupingLocalTimes, OnlyFilteredItemsLend) {
  Item whatsapp = item("w", "iPhone 12", CaptureTime::local(at(2024, 7, 1, 9), 540));
  whatsapp.origin = grouping::MediaOrigin::WhatsApp;
  Item whatsapp_utc = item("wu", "iPhone 12", CaptureTime::utc(at(2024, 7, 1, 0)));
  whatsapp_utc.origin = grouping::MediaOrigin::WhatsApp;
  const std::vector<Item> items{whatsapp, item("v", "iPhone 12", CaptureTime::utc(at(2024, 7, 1, 0))), whatsapp_utc};
  const auto filter = [](const Item& i) { return i.origin != grouping::MediaOrigin::WhatsApp; };
  const auto local = grouping::days::local_times(items, -60, filter);
  EXPECT_EQ(local[0], at(2024, 7, 1, 9));     // its own local time stays
  EXPECT_EQ(local[1], at(2024, 6, 30, 23));   // the WhatsApp offset was not lent
  EXPECT_EQ(local[2], at(2024, 6, 30, 23));   // but a WhatsApp UTC item still receives one
  const auto lent = grouping::days::local_times(items, -60, kEveryone);
  EXPECT_EQ(lent[1], at(2024, 7, 1, 9));
}

TEST(GroupingLocalTimes, TimesAtTheEndOfTheCalendarHaveNoLocalTime) {
  const std::vector<Item> items{
      item("end", "A", CaptureTime::utc(at(262142, 12, 31, 23, 30))),
      item("lend", "B", CaptureTime::local(at(-262143, 1, 1, 0, 10), 60)),  // cannot lend, still has its time
      item("b", "B", CaptureTime::utc(at(2024, 1, 1, 0))),
  };
  const auto local = grouping::days::local_times(items, 60, kEveryone);
  EXPECT_EQ(local[0], nullopt);
  EXPECT_EQ(local[1], at(-262143, 1, 1, 0, 10));
  EXPECT_EQ(local[2], at(2024, 1, 1, 1));
}

// Sorted in Vienna: a phone's videos without make, model or a time in their
// names take the offset Vienna had when each was shot, +02:00 in summer and
// +01:00 in winter, whichever season the settings were read in. An offset
// Vienna never keeps was chosen elsewhere and stays.
TEST(GroupingLocalTimes, TheFallbackIsTheComputersOffsetAtEachVideosOwnTime) {
  const test_support::ScopedTimeZone vienna("Europe/Vienna");
  const std::vector<Item> items{
      item("june", "Other device", CaptureTime::utc(at(2024, 6, 15, 13))),
      item("january", "Other device", CaptureTime::utc(at(2024, 1, 15, 14))),
      item("night", "Other device", CaptureTime::utc(at(2024, 6, 15, 22, 30))),  // after midnight in summer
  };
  struct Case {
    int32_t setting;
    DateTime june, january, night;
  } const cases[] = {
      {60, at(2024, 6, 15, 15), at(2024, 1, 15, 15), at(2024, 6, 16, 0, 30)},   // read in winter
      {120, at(2024, 6, 15, 15), at(2024, 1, 15, 15), at(2024, 6, 16, 0, 30)},  // read in summer
      {-300, at(2024, 6, 15, 8), at(2024, 1, 15, 9), at(2024, 6, 15, 17, 30)},  // not Vienna's: kept
  };
  for (const Case& c : cases) {
    const auto local = grouping::days::local_times(items, grouping::days::fallback_offset(c.setting), kEveryone);
    EXPECT_EQ(local[0], c.june) << c.setting;
    EXPECT_EQ(local[1], c.january) << c.setting;
    EXPECT_EQ(local[2], c.night) << c.setting;
  }

  // The plan builder asks the same: a June evening's clips, settings read in
  // winter, end on the next day.
  store::grouping_config::Settings settings;
  settings.fallback_utc_offset_minutes = 60;
  std::vector<Item> evening;
  for (unsigned h : {20u, 21u, 22u}) {
    evening.push_back(item("clip-" + std::to_string(h), "Other device", CaptureTime::utc(at(2024, 6, 15, h, 30))));
    evening.back().kind = grouping::MediaKind::Video;
  }
  const auto plan = grouping::group(evening, settings, {}, places::Places{}, {});
  ASSERT_EQ(plan.groups.size(), 1u);
  EXPECT_EQ(plan.groups[0].start, at(2024, 6, 15, 22, 30));
  EXPECT_EQ(plan.groups[0].end, at(2024, 6, 16, 0, 30));
}

// The fallback comes last: the device's own offsets, the wall clock in the
// file name and another device's offset that day all place a time first.
TEST(GroupingLocalTimes, SamplesAndNamesWinOverTheComputersZone) {
  const test_support::ScopedTimeZone vienna("Europe/Vienna");
  Item named = item("named", "Other device", CaptureTime::utc(at(2024, 6, 15, 13)));
  named.path = "DCIM/Camera/VID_20240615_170000.mp4";  // Dubai, +04:00
  const std::vector<Item> items{
      named,
      item("ny-photo", "Pixel 7", CaptureTime::local(at(2024, 1, 10, 9), -300)),
      item("ny-video", "Pixel 7", CaptureTime::utc(at(2024, 1, 10, 20))),
      item("tokyo-photo", "iPhone 12", CaptureTime::local(at(2024, 3, 1, 19), 540)),
      item("tokyo-video", "Other device", CaptureTime::utc(at(2024, 3, 1, 12))),
  };
  const auto local = grouping::days::local_times(items, grouping::days::fallback_offset(60), kEveryone);
  EXPECT_EQ(local[0], at(2024, 6, 15, 17));  // its name
  EXPECT_EQ(local[2], at(2024, 1, 10, 15));  // its own device
  EXPECT_EQ(local[4], at(2024, 3, 1, 21));   // another device the same day
}

// A position `km` kilometres north of (lat, lon).
grouping::Position north(double lat, double lon, double km) { return {lat + km / 111.19508, lon}; }

constexpr double kHomeLat = 50.0, kHomeLon = 14.0;

std::vector<grouping::home::DaySample> samples_on(std::initializer_list<int> days_of_july, grouping::Position p) {
  std::vector<grouping::home::DaySample> out;
  for (int d : days_of_july) out.push_back({day(2024, 7, static_cast<unsigned>(d)), p.latitude, p.longitude});
  return out;
}

TEST(GroupingHome, AcceptanceNeedsThreeDaysAndAQuarter) {
  const grouping::Position home{kHomeLat, kHomeLon};
  const grouping::Position far{48.0, 2.0};
  auto make = [&](int away_days) {
    auto s = samples_on({1, 2, 3}, home);
    for (int d = 0; d < away_days; ++d) s.push_back({day(2024, 8, static_cast<unsigned>(d + 1)), far.latitude, far.longitude + d});
    return s;
  };
  // 3 of 12 geotagged days is a home; 3 of 13 is not.
  auto twelve = make(9);
  auto found = grouping::home::find(twelve);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->days, 3u);
  EXPECT_EQ(found->geotagged_days, 12u);
  EXPECT_DOUBLE_EQ(found->latitude, kHomeLat);
  EXPECT_EQ(found->label, nullopt);
  EXPECT_FALSE(grouping::home::find(make(10)));
  // Two days only: a candidate, not a home.
  auto two = samples_on({1, 2}, home);
  EXPECT_FALSE(grouping::home::find(two));
  auto c = grouping::home::candidates(two, 6);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].days, 2u);
  EXPECT_FALSE(grouping::home::find({}));
}

TEST(GroupingHome, AutomaticHomeCountsTheSquaresOwnDaysAndNearbyOnes) {
  // The best square has days 1-3; a neighbouring square 20 km south adds day
  // 4 (within 25 km of the centre); a far square's day 5 does not count.
  auto s = samples_on({1, 2, 3}, {kHomeLat + 0.001, kHomeLon + 0.001});
  auto near = samples_on({4}, north(kHomeLat + 0.001, kHomeLon + 0.001, -20));
  auto far = samples_on({5}, {kHomeLat, kHomeLon + 5});
  s.insert(s.end(), near.begin(), near.end());
  s.insert(s.end(), far.begin(), far.end());
  ASSERT_EQ(grouping::home::ranked_cells(s).size(), 3u);
  auto home = grouping::home::find(s);
  ASSERT_TRUE(home);
  EXPECT_EQ(home->days, 4u);
  EXPECT_EQ(home->geotagged_days, 5u);

  // A square's far corner lies beyond 25 km of its centre: its date still
  // counts for the automatic home, though not for a home placed there.
  const grouping::Position south_west{49.911, 13.998}, north_east{50.134, 14.346};
  std::vector<grouping::home::DaySample> corners;
  for (int d : {1, 2, 3})
    for (int k = 0; k < 3; ++k) corners.push_back({day(2024, 7, static_cast<unsigned>(d)), south_west.latitude, south_west.longitude});
  corners.push_back({day(2024, 7, 4), north_east.latitude, north_east.longitude});
  ASSERT_EQ(grouping::home::ranked_cells(corners).size(), 1u);
  auto cornered = grouping::home::find(corners);
  ASSERT_TRUE(cornered);
  EXPECT_EQ(cornered->days, 4u);
  EXPECT_EQ(grouping::home::at(corners, cornered->latitude, cornered->longitude).days, 3u);
}

// A sample counts for a place by its distance alone: just inside and just
// outside the radius along a meridian, beside it along a parallel, across
// the pole, and from a latitude off the globe (which the formula still
// measures, the long way round).
TEST(GroupingHome, DaysNearAPlaceCountByDistanceAlone) {
  struct Case {
    const char* what;
    grouping::Position sample;
    double latitude, longitude;
    uint64_t days;
  } const cases[] = {
      {"24.999 km north", north(kHomeLat, kHomeLon, 24.999), kHomeLat, kHomeLon, 1},
      {"25.001 km north", north(kHomeLat, kHomeLon, 25.001), kHomeLat, kHomeLon, 0},
      {"24.999 km south", north(kHomeLat, kHomeLon, -24.999), kHomeLat, kHomeLon, 1},
      {"same latitude, 0.3 degrees east", {kHomeLat, kHomeLon + 0.3}, kHomeLat, kHomeLon, 1},
      {"same latitude, 0.4 degrees east", {kHomeLat, kHomeLon + 0.4}, kHomeLat, kHomeLon, 0},
      {"over the pole", {89.9, kHomeLon + 180}, 90.0, kHomeLon, 1},
      {"a latitude once round the globe", {kHomeLat, kHomeLon}, kHomeLat + 360, kHomeLon, 1},
  };
  for (const Case& c : cases) {
    const auto s = samples_on({1}, c.sample);
    EXPECT_EQ(grouping::home::at(s, c.latitude, c.longitude).days, c.days) << c.what;
    EXPECT_EQ(grouping::home::at(s, c.latitude, c.longitude).geotagged_days, 1u) << c.what;
  }
}

// A day with samples in two squares counts for both, however the samples
// of the squares take turns.
TEST(GroupingHome, ADayCountsInEverySquareItHasSamplesIn) {
  const grouping::Position home{kHomeLat, kHomeLon}, away{48.0, 2.0};
  std::vector<grouping::home::DaySample> s;
  for (auto [d, p] : {std::pair{1, home}, {1, away}, {2, away}, {2, home}, {3, home}, {1, away}})
    s.push_back({day(2024, 7, static_cast<unsigned>(d)), p.latitude, p.longitude});
  const auto cells = grouping::home::ranked_cells(s);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].days.size(), 3u);
  EXPECT_EQ(cells[0].samples, 3u);
  EXPECT_EQ(cells[1].days.size(), 2u);
  EXPECT_EQ(cells[1].samples, 3u);
  EXPECT_EQ(grouping::home::at(s, away.latitude, away.longitude).days, 2u);
}

TEST(GroupingHome, CandidatesSkipSquaresWithin25KmAndStopAtTheLimit) {
  // Square centres 24.9 km and 25.1 km north of the best one (which has the
  // most days).
  auto s = samples_on({1, 2, 3, 4}, {kHomeLat + 0.01, kHomeLon});
  auto close = samples_on({5, 6, 7}, north(kHomeLat + 0.01, kHomeLon, 24.9));
  s.insert(s.end(), close.begin(), close.end());
  auto c = grouping::home::candidates(s, 6);
  ASSERT_EQ(c.size(), 1u) << "24.9 km away is the same home";

  s = samples_on({1, 2, 3, 4}, {kHomeLat + 0.01, kHomeLon});
  auto apart = samples_on({5, 6, 7}, north(kHomeLat + 0.01, kHomeLon, 25.1));
  s.insert(s.end(), apart.begin(), apart.end());
  c = grouping::home::candidates(s, 6);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].days, 4u);
  EXPECT_EQ(c[1].days, 3u);
  EXPECT_NEAR(places::distance_km(c[0].latitude, c[0].longitude, c[1].latitude, c[1].longitude), 25.1, 1e-3);

  // Seven qualifying squares far apart: six are offered, the most days first.
  s.clear();
  for (int k = 0; k < 7; ++k) {
    std::vector<int> ds;
    for (int d = 0; d < 8 - k; ++d) ds.push_back(d + 1);
    for (int d : ds) s.push_back({day(2024, 7, static_cast<unsigned>(d)), 10.0 * k - 30, 20.0});
  }
  c = grouping::home::candidates(s, 6);
  ASSERT_EQ(c.size(), 6u);
  for (size_t k = 0; k < c.size(); ++k) EXPECT_EQ(c[k].days, 8 - k);
  // Squares with fewer than two days are never offered.
  EXPECT_TRUE(grouping::home::candidates(samples_on({1, 1, 1}, {kHomeLat, kHomeLon}), 6).empty());
}

TEST(GroupingHome, RankingAndHomeAtAPlace) {
  // Equal days: more points first.
  auto a = samples_on({1, 2}, {10, 10});
  auto b = samples_on({1, 2, 2, 2}, {-10, -10});
  a.insert(a.end(), b.begin(), b.end());
  auto cells = grouping::home::ranked_cells(a);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].samples, 4u);
  EXPECT_EQ(cells[0].days.size(), 2u);

  auto placed = grouping::home::at({}, 48.85, 2.35);
  EXPECT_EQ(placed, (grouping::home::Home{48.85, 2.35, 0, 0, nullopt}));
  auto counted = grouping::home::at(a, 10.1, 10);
  EXPECT_EQ(counted.days, 2u);
  EXPECT_EQ(counted.geotagged_days, 2u);
}

TEST(GroupingHome, GridSquaresNearThePolesAndTheDateLine) {
  // Near the pole the column width is capped; both sides of the date line
  // are separate squares.
  auto s = samples_on({1, 2, 3}, {89.99, 179.9});
  auto other = samples_on({4, 5}, {89.99, -179.9});
  s.insert(s.end(), other.begin(), other.end());
  auto cells = grouping::home::ranked_cells(s);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].days.size(), 3u);
}

grouping::Entry entry(const Item& i, DateTime t) { return {&i, t, true}; }

TEST(GroupingDays, ClassesFromEveryPositionNotTheMean) {
  const double away_km = 50.0;
  Item at_home = item("h", "A", nullopt);
  at_home.gps = grouping::Position{kHomeLat, kHomeLon};
  Item one_km = at_home;
  one_km.gps = north(kHomeLat, kHomeLon, 1);
  Item at_limit = at_home;
  Item beyond = at_home;
  Item no_gps = item("n", "A", nullopt);
  const grouping::home::Home home{kHomeLat, kHomeLon, 3, 3, nullopt};
  // Put the limit cases exactly: measure with the same distance.
  auto exactly = [&](double km) {
    double lo = 0, hi = 2 * km / 111.0;
    for (int k = 0; k < 200; ++k) {
      const double mid = (lo + hi) / 2;
      (places::distance_km(kHomeLat, kHomeLon, kHomeLat + mid, kHomeLon) > km ? hi : lo) = mid;
    }
    return lo;  // the largest step found not beyond km
  };
  at_limit.gps = grouping::Position{kHomeLat + exactly(away_km), kHomeLon};
  ASSERT_LE(places::distance_km(kHomeLat, kHomeLon, at_limit.gps->latitude, kHomeLon), away_km);
  beyond.gps = north(kHomeLat, kHomeLon, away_km + 0.001);

  const std::vector<grouping::Entry> dated{
      entry(at_home, at(2024, 7, 1, 10)), entry(at_limit, at(2024, 7, 1, 11)),  // home
      entry(one_km, at(2024, 7, 2, 10)), entry(beyond, at(2024, 7, 2, 23, 59)),  // away
      entry(no_gps, at(2024, 7, 3, 0)),                                           // unknown
      entry(no_gps, at(2024, 7, 4, 0)), entry(at_home, at(2024, 7, 4, 12)),        // home
  };
  auto days = grouping::days::classify(dated, grouping::days::positions_of(dated), home, away_km);
  ASSERT_EQ(days.size(), 4u);
  EXPECT_EQ(days[day(2024, 7, 1)].away, false);
  EXPECT_EQ(days[day(2024, 7, 2)].away, true);
  EXPECT_EQ(days[day(2024, 7, 3)].away, nullopt);
  EXPECT_EQ(days[day(2024, 7, 3)].position, nullopt);
  EXPECT_EQ(days[day(2024, 7, 4)].away, false);
  const auto mean = days[day(2024, 7, 2)].position;
  ASSERT_TRUE(mean);
  EXPECT_DOUBLE_EQ(mean->latitude, (one_km.gps->latitude + beyond.gps->latitude) / 2);

  // Without a home every day is unknown but keeps its position.
  auto unknown = grouping::days::classify(dated, grouping::days::positions_of(dated), nullopt, away_km);
  for (const auto& [date, d] : unknown) EXPECT_EQ(d.away, nullopt) << date.text();
  EXPECT_TRUE(unknown[day(2024, 7, 1)].position);
  EXPECT_TRUE(grouping::days::classify({}, {}, home, away_km).empty());

  // A date met again after another date is still one day, its positions
  // all counted.
  const std::vector<grouping::Entry> apart{entry(at_home, at(2024, 7, 1, 10)), entry(one_km, at(2024, 7, 2, 10)),
                                           entry(beyond, at(2024, 7, 1, 12))};
  auto revisited = grouping::days::classify(apart, grouping::days::positions_of(apart), home, away_km);
  ASSERT_EQ(revisited.size(), 2u);
  EXPECT_EQ(revisited[day(2024, 7, 1)].away, true);
  EXPECT_EQ(revisited[day(2024, 7, 2)].away, false);
  const auto both = revisited[day(2024, 7, 1)].position;
  ASSERT_TRUE(both);
  EXPECT_DOUBLE_EQ(both->latitude, (at_home.gps->latitude + beyond.gps->latitude) / 2);
}

}  // namespace

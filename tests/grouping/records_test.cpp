/*
 * These tests check the grouping records and their text forms. DateTime prints the shortest exact
 * fraction, parses its own output back, and rejects malformed text. It shifts by minutes across
 * day, year and leap-day borders, and reports differences that saturate at the ends of int64. Date
 * counts days from 1970-01-01. The remaining tests fix the exact JSON written for capture times,
 * items, groups, home and candidate locations, and the whole plan response. This includes which
 * keys become null and which are left out.
 */
#include "grouping/records.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using grouping::CaptureTime;
using grouping::DateTime;

// Dereferences the optional without a check, so it relies on every call below naming a real date
// and time.
DateTime at(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, uint32_t ns = 0) {
  return *DateTime::from_civil(y, mo, d, h, mi, s, ns);
}

// The fraction is written in groups of three digits, just long enough to be exact. For example,
// 250'000'000 ns gives ".250", 250'000 ns gives ".000250" and 250'000'001 ns needs all nine
// digits. Years use four digits, a leading '-' below zero, and a leading '+' above 9999.
TEST(GroupingDateTime, TextHasTheShortestExactFraction) {
  struct Case {
    DateTime time;
    const char* text;
  } const cases[] = {
      {at(2024, 7, 1, 10, 0, 0), "2024-07-01T10:00:00"},
      {at(2024, 7, 1, 10, 0, 0, 250'000'000), "2024-07-01T10:00:00.250"},
      {at(2024, 7, 1, 10, 0, 0, 250'000), "2024-07-01T10:00:00.000250"},
      {at(2024, 7, 1, 10, 0, 0, 250'000'001), "2024-07-01T10:00:00.250000001"},
      {at(2024, 7, 1, 10, 0, 0, 1), "2024-07-01T10:00:00.000000001"},
      {at(1, 1, 1, 0, 0, 0), "0001-01-01T00:00:00"},
      {at(0, 2, 29, 23, 59, 59), "0000-02-29T23:59:59"},
      {at(-1, 12, 31, 0, 0, 0), "-0001-12-31T00:00:00"},
      {at(10000, 1, 1, 0, 0, 0), "+10000-01-01T00:00:00"},
      {at(1969, 12, 31, 23, 59, 59, 999'000'000), "1969-12-31T23:59:59.999"},
  };
  // Each text must also parse back to the same value, so text and parse agree across the whole
  // table.
  for (const auto& c : cases) {
    EXPECT_EQ(c.time.text(), c.text);
    auto back = DateTime::parse(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.time) << c.text;
  }
}

TEST(GroupingDateTime, RefusesWhatIsNotADateTime) {
  // Rejected inputs include days that do not exist (Feb 30, and Feb 29 of 2023), hour 24 and
  // minute 60, a space in place of 'T', an empty or ten-digit fraction, a zone suffix, short year
  // or month fields, '+' on a four-digit year, and "-0000".
  for (const char* text : {"", "2024-02-30T00:00:00", "2023-02-29T00:00:00", "2024-13-01T00:00:00",
                           "2024-01-01T24:00:00", "2024-01-01T00:60:00", "2024-01-01 00:00:00",
                           "2024-01-01T00:00:00.", "2024-01-01T00:00:00.1234567890", "2024-01-01T00:00:00Z",
                           "24-01-01T00:00:00", "2024-1-01T00:00:00", "+2024-01-01T00:00:00", "-0000-01-01T00:00:00", "+10000-01-01T00:00:00.5Z"})
    EXPECT_FALSE(DateTime::parse(text)) << text;
  // A single fraction digit is accepted, so parse does not require groups of three: ".5" reads as
  // 500'000'000 ns.
  EXPECT_EQ(DateTime::parse("2024-02-29T12:00:00.5"), at(2024, 2, 29, 12, 0, 0, 500'000'000));
}

TEST(GroupingDateTime, ShiftsAcrossMidnightNewYearAndLeapDay) {
  struct Case {
    DateTime from;
    int64_t minutes;
    DateTime to;
  } const cases[] = {
      {at(2024, 12, 31, 23, 30, 0), 60, at(2025, 1, 1, 0, 30, 0)},
      {at(2025, 1, 1, 0, 30, 0), -60, at(2024, 12, 31, 23, 30, 0)},
      {at(2024, 2, 28, 22, 0, 0, 7), 180, at(2024, 2, 29, 1, 0, 0, 7)},
      {at(2023, 2, 28, 22, 0, 0), 180, at(2023, 3, 1, 1, 0, 0)},
      {at(2024, 6, 1, 12, 0, 0), 14 * 60, at(2024, 6, 2, 2, 0, 0)},
      {at(2024, 6, 1, 12, 0, 0), -12 * 60, at(2024, 6, 1, 0, 0, 0)},
      {at(2024, 6, 1, 12, 0, 0), 3 * 1440 + 1, at(2024, 6, 4, 12, 1, 0)},
      {at(2024, 6, 1, 0, 0, 0), -1, at(2024, 5, 31, 23, 59, 0)},
  };
  // The cases cross midnight both ways, Feb 28 into Feb 29 in 2024 and into Mar 1 in 2023, and
  // carry a nanosecond part through unchanged.
  for (const auto& c : cases) EXPECT_EQ(c.from.plus_minutes(c.minutes), c.to) << c.from.text() << " " << c.minutes;
  // A shift that would pass the last minute of year 262142, or go before the first minute of year
  // -262143, gives an empty result. A shift that lands exactly on the last minute still succeeds.
  EXPECT_FALSE(at(262142, 12, 31, 23, 59, 0).plus_minutes(1));
  EXPECT_FALSE(at(-262143, 1, 1, 0, 0, 0).plus_minutes(-1));
  EXPECT_EQ(at(262142, 12, 31, 23, 58, 0).plus_minutes(1), at(262142, 12, 31, 23, 59, 0));
}

TEST(GroupingDateTime, DifferenceAndOrder) {
  // From 23:00 on Dec 31 to 05:00:01 the next day is 6 h 1 s.
  EXPECT_EQ(at(2024, 12, 31, 23, 0, 0).nanos_until(at(2025, 1, 1, 5, 0, 1)), (6 * 3600 + 1) * grouping::kNanosPerSecond);
  // The result is negative when the argument is earlier, here by one nanosecond.
  EXPECT_EQ(at(2025, 1, 1, 0, 0, 0).nanos_until(at(2024, 12, 31, 23, 59, 59, 999'999'999)), -1);
  // About 524k years of nanoseconds does not fit in int64, which holds roughly 292 years, so the
  // difference clamps to the largest or smallest value.
  EXPECT_EQ(at(-262143, 1, 1, 0, 0, 0).nanos_until(at(262142, 1, 1, 0, 0, 0)), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(at(262142, 1, 1, 0, 0, 0).nanos_until(at(-262143, 1, 1, 0, 0, 0)), std::numeric_limits<int64_t>::min());
  EXPECT_LT(at(2024, 1, 1, 0, 0, 0, 1), at(2024, 1, 1, 0, 0, 0, 2));
  EXPECT_LT(at(2023, 12, 31, 23, 59, 59, 999'999'999), at(2024, 1, 1, 0, 0, 0));
  EXPECT_LT(at(-5, 1, 1, 0, 0, 0), at(4, 1, 1, 0, 0, 0));
  const auto day = grouping::Date::from_civil(2000, 3, 1);
  ASSERT_TRUE(day);
  // 2000 is a leap year, so Feb 28 and Mar 1 are two days apart.
  EXPECT_EQ(day->days - grouping::Date::from_civil(2000, 2, 28)->days, 2);
  EXPECT_EQ(day->text(), "2000-03-01");
  EXPECT_EQ(grouping::Date::from_civil(1970, 1, 1)->days, 0);
}

TEST(GroupingRecords, CaptureTimeWritesTheOffsetOfLocalTimesAndOfShiftedUtcTimes) {
  const DateTime t = at(2024, 7, 1, 10, 0, 0, 250'000'000);
  // A local time writes its offset in minutes, negative ones included. A local time without an
  // offset writes null. A UTC time leaves the offset key out unless one has been set on it.
  EXPECT_EQ(common::json::to_text(CaptureTime::local(t, 120)),
            R"({"kind":"local","time":"2024-07-01T10:00:00.250","offset_minutes":120})");
  EXPECT_EQ(common::json::to_text(CaptureTime::local(t, -570)),
            R"({"kind":"local","time":"2024-07-01T10:00:00.250","offset_minutes":-570})");
  EXPECT_EQ(common::json::to_text(CaptureTime::local(t)),
            R"({"kind":"local","time":"2024-07-01T10:00:00.250","offset_minutes":null})");
  EXPECT_EQ(common::json::to_text(CaptureTime::utc(t)), R"({"kind":"utc","time":"2024-07-01T10:00:00.250"})");
  // The offset an item page gives a UTC time: the one it was grouped by.
  CaptureTime shifted = CaptureTime::utc(t);
  shifted.offset_minutes = 540;
  EXPECT_EQ(common::json::to_text(shifted), R"({"kind":"utc","time":"2024-07-01T10:00:00.250","offset_minutes":540})");
  // An empty optional capture time is written as a bare null.
  EXPECT_EQ(common::json::to_text(std::optional<CaptureTime>()), "null");
}

TEST(GroupingRecords, ItemGolden) {
  grouping::Item item;
  item.id = "ag-1";
  item.kind = grouping::MediaKind::Video;
  item.origin = grouping::MediaOrigin::WhatsApp;
  item.path = "WhatsApp Video/VID-20240701-WA0001.mp4";
  item.time = CaptureTime::utc(at(2024, 7, 1, 8, 0, 0));
  item.gps = grouping::Position{50.0755, 14.4378};
  item.place = 42;
  item.device = "WhatsApp";
  item.file_count = 2;
  item.has_raw = true;
  // Keys are camelCase and enums appear as words. The position is a two-element array.
  EXPECT_EQ(common::json::to_text(item),
            R"({"id":"ag-1","kind":"video","screenshot":false,"origin":"whatsApp","assigned":false,)"
            R"("adjusted":false,"path":"WhatsApp Video/VID-20240701-WA0001.mp4",)"
            R"("time":{"kind":"utc","time":"2024-07-01T08:00:00"},"gps":[50.0755,14.4378],"place":42,)"
            R"("device":"WhatsApp","fileCount":2,"hasRaw":true,"rawOnly":false})");

  grouping::Item bare;
  bare.id = "file:\"q\"";
  bare.screenshot = true;
  bare.assigned = true;
  bare.adjusted = true;
  bare.path = "a/b.png";
  bare.device = "Other device";
  bare.raw_only = true;
  // Unset fields show the defaults: kind photo, origin unknown, time, gps and place null, and
  // fileCount 1. Quotes in the id are escaped.
  EXPECT_EQ(common::json::to_text(bare),
            R"({"id":"file:\"q\"","kind":"photo","screenshot":true,"origin":"unknown","assigned":true,)"
            R"("adjusted":true,"path":"a/b.png","time":null,"gps":null,"place":null,"device":"Other device",)"
            R"("fileCount":1,"hasRaw":false,"rawOnly":true})");

  // Far from every place: a position but no place.
  bare.gps = grouping::Position{-77.85, 166.67};
  // The position is written even though no place is set, and place stays null.
  EXPECT_NE(common::json::to_text(bare).find(R"("gps":[-77.85,166.67],"place":null)"), std::string::npos);
}

TEST(GroupingRecords, EnumerationWords) {
  using grouping::GroupKind;
  const std::pair<GroupKind, const char*> kinds[] = {
      {GroupKind::Event, "event"},   {GroupKind::Trip, "trip"},           {GroupKind::DayTrip, "dayTrip"},
      {GroupKind::Random, "random"}, {GroupKind::NoDate, "noDate"},       {GroupKind::Screenshots, "screenshots"},
      {GroupKind::WhatsApp, "whatsApp"}, {GroupKind::Deleted, "deleted"}};
  for (auto [kind, text] : kinds) EXPECT_EQ(grouping::word(kind), text);
  EXPECT_EQ(grouping::word(grouping::MediaKind::Photo), "photo");
  EXPECT_EQ(grouping::word(grouping::MediaKind::Video), "video");
  EXPECT_EQ(grouping::word(grouping::MediaOrigin::Unknown), "unknown");
  EXPECT_EQ(grouping::word(grouping::MediaOrigin::WhatsApp), "whatsApp");
}

// This group has three items: the phone shot "a" and "c", and the camera shot "b". The same group
// is reused by the plan test below.
grouping::Group sample_group() {
  grouping::Group g;
  g.id = "g-0123456789abcdef";
  g.anchor_item_id = "a";
  g.kind = grouping::GroupKind::DayTrip;
  g.title = "Karlštejn";
  g.folder_name = "2024-07-01 Karlštejn";
  g.parent_folder = "2024";
  g.start = at(2024, 7, 1, 9, 0, 0);
  // An end 1'000 ns past the half hour prints as ".000001".
  g.end = at(2024, 7, 1, 18, 30, 0, 1'000);
  g.item_ids = {"a", "b", "c"};
  g.photo_count = 2;
  g.video_count = 1;
  g.file_count = 4;
  g.devices = {{"iPhone 12", 2}, {"Canon EOS R5", 1}};
  g.device_folders = {{"iPhone 12", "iPhone 12", {"a", "c"}}, {"Canon EOS R5", "Canon EOS R5", {"b"}}};
  return g;
}

TEST(GroupingRecords, GroupGolden) {
  grouping::Group g = sample_group();
  const std::string body =
      R"({"id":"g-0123456789abcdef","anchorItemId":"a","kind":"dayTrip","title":"Karlštejn",)"
      R"("folderName":"2024-07-01 Karlštejn","parentFolder":"2024","renamed":false,)"
      R"("start":"2024-07-01T09:00:00","end":"2024-07-01T18:30:00.000001","itemIds":["a","b","c"],)"
      R"("photoCount":2,"videoCount":1,"fileCount":4,)"
      R"("devices":[{"label":"iPhone 12","count":2},{"label":"Canon EOS R5","count":1}],)"
      R"("deviceFolders":[{"label":"iPhone 12","folderName":"iPhone 12","itemIds":["a","c"]},)"
      R"({"label":"Canon EOS R5","folderName":"Canon EOS R5","itemIds":["b"]}]})";
  EXPECT_EQ(common::json::to_text(g), body);

  g.quality = common::json::Value::parse(R"({"similarSets":[],"badShots":[]})");
  // The quality value is added as the last key. The expected text is therefore the plain body with
  // its closing brace replaced by the quality field.
  EXPECT_EQ(common::json::to_text(g),
            body.substr(0, body.size() - 1) + R"(,"quality":{"similarSets":[],"badShots":[]}})");

  grouping::Group no_date;
  no_date.id = "no-date";
  no_date.anchor_item_id = "x";
  no_date.kind = grouping::GroupKind::NoDate;
  no_date.title = "No date";
  no_date.folder_name = "No date";
  no_date.renamed = true;
  no_date.item_ids = {"x"};
  // With no parent, start or end, those keys are null. Counts are zero, and the device lists are
  // empty arrays.
  EXPECT_EQ(common::json::to_text(no_date),
            R"({"id":"no-date","anchorItemId":"x","kind":"noDate","title":"No date","folderName":"No date",)"
            R"("parentFolder":null,"renamed":true,"start":null,"end":null,"itemIds":["x"],"photoCount":0,)"
            R"("videoCount":0,"fileCount":0,"devices":[],"deviceFolders":[]})");
}

TEST(GroupingRecords, HomeAndCandidateGolden) {
  grouping::home::Home home{50.08, 14.42, 3, 12, std::nullopt};
  // Non-finite coordinates, NaN or infinity, are written as null. A whole number such as 50.0
  // keeps its ".0".
  EXPECT_EQ(common::json::to_text(home),
            R"({"latitude":50.08,"longitude":14.42,"days":3,"geotaggedDays":12,"label":null})");
  home.label = "Praha";
  home.latitude = 50.0;
  home.longitude = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(common::json::to_text(home),
            R"({"latitude":50.0,"longitude":null,"days":3,"geotaggedDays":12,"label":"Praha"})");
  grouping::home::HomeCandidate candidate{-33.8688, 151.2093, 2, "Sydney"};
  EXPECT_EQ(common::json::to_text(candidate),
            R"({"latitude":-33.8688,"longitude":151.2093,"days":2,"label":"Sydney"})");
  candidate.longitude = std::numeric_limits<double>::infinity();
  candidate.label.reset();
  EXPECT_EQ(common::json::to_text(candidate), R"({"latitude":-33.8688,"longitude":null,"days":2,"label":null})");
}

TEST(GroupingRecords, PlanGolden) {
  grouping::GroupPlan plan;
  plan.home_setting = store::grouping_config::HomeSetting::automatic();
  // The plan is copied here because response_body consumes its argument, and the same plan is
  // filled in and used again below. The defaults are a balanced preset, a null home and no
  // duplicates or quality keys.
  EXPECT_EQ(grouping::response_body(grouping::GroupPlan(plan)),
            R"({"preset":"balanced","home":null,"homeSetting":{"mode":"automatic"},"homeCandidates":[],)"
            R"("groups":[],"special":[],"hasAdjustments":false,"canUndoEdit":false,"canRedoEdit":false})");

  plan.preset = store::grouping_config::Preset::FewerLarger;
  plan.home = grouping::home::Home{1.5, 2.5, 4, 9, "Home"};
  plan.home_setting = store::grouping_config::HomeSetting::place(1.5, 2.5);
  plan.home_candidates = {{1.5, 2.5, 4, std::nullopt}};
  plan.groups = {sample_group()};
  plan.duplicates = grouping::duplicates_report::Report{};
  plan.duplicates->checked_files = 7;
  plan.has_adjustments = true;
  plan.can_redo_edit = true;
  plan.quality = common::json::Value::parse(R"({"state":"off"})");
  const std::string group_text = common::json::to_text(sample_group());
  // The duplicates report, absent from the first body, appears once it is set. Its unset lists are
  // written as empty arrays.
  EXPECT_EQ(grouping::response_body(std::move(plan)),
            R"({"preset":"fewerLarger","home":{"latitude":1.5,"longitude":2.5,"days":4,"geotaggedDays":9,)"
            R"("label":"Home"},"homeSetting":{"mode":"place","latitude":1.5,"longitude":2.5},)"
            R"("homeCandidates":[{"latitude":1.5,"longitude":2.5,"days":4,"label":null}],"groups":[)" +
                group_text +
                R"(],"special":[],"duplicates":{"sets":[],"partialMatches":[],"extraFiles":0,"checkedFiles":7,)"
                R"("issues":[],"membershipDirectories":[]},"hasAdjustments":true,"canUndoEdit":false,)"
                R"("canRedoEdit":true,"quality":{"state":"off"}})");
}

}  // namespace

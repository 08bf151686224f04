// Trips, time-gap events, levels and presets on synthetic timelines.
#include "grouping/segments.hpp"

#include <gtest/gtest.h>

namespace {

using grouping::Date;
using grouping::DateTime;
using grouping::Position;
using grouping::Segment;
using grouping::Trip;
using grouping::days::Day;
using std::nullopt;

// Date::from_civil returns an optional, and the dereference relies on every July day used here
// being a real date.
Date day(unsigned d) { return *Date::from_civil(2024, 7, d); }  // 2024-07-01 is a Monday
// Minutes and seconds default to zero, so at(2, 8) is 08:00:00 on July 2.
DateTime at(unsigned d, unsigned h, unsigned mi = 0, unsigned s = 0) {
  return *DateTime::from_civil(2024, 7, d, h, mi, s);
}

// An away day carries its position and an away flag of true.
Day away(double lat, double lon) { return {Position{lat, lon}, true}; }
// A home day has a known position but is classed as not away.
const Day kHome{Position{50.0, 14.0}, false};
// An unknown day has neither a position nor a home-or-away class.
const Day kUnknown{nullopt, nullopt};

// Degrees of longitude along the equator for a distance.
double east_km(double km) { return km / 111.19508; }

// per_level[i] holds the trips expected at level i, each trip written as its first and last away
// date, so {day(1), day(1)} is a one-day trip.
struct TripCase {
  const char* name;
  std::map<Date, Day> days;
  std::vector<Trip> per_level[3];
};

// The cases pin the limits of each level. Levels 0 and 1 bridge one day between at 250 km but not
// at 301 km. Level 2 bridges up to four days between and up to 600 km, so Monday and Friday at 550
// km join but 601 km do not. On consecutive days the distance never splits a trip.
TEST(GroupingTrips, AwayDaysGapsAndJumpsAtEveryLevel) {
  const TripCase cases[] = {
      {"Monday and Wednesday away, Tuesday unknown",
       {{day(1), away(0, 0)}, {day(2), kUnknown}, {day(3), away(0, east_km(250))}},
       {{{day(1), day(3)}}, {{day(1), day(3)}}, {{day(1), day(3)}}}},
      {"Monday and Wednesday, nothing between, 250 km apart",
       {{day(1), away(0, 0)}, {day(3), away(0, east_km(250))}},
       {{{day(1), day(3)}}, {{day(1), day(3)}}, {{day(1), day(3)}}}},
      {"Monday and Wednesday, 301 km apart: the jump splits below level 2",
       {{day(1), away(0, 0)}, {day(3), away(0, east_km(301))}},
       {{{day(1), day(1)}, {day(3), day(3)}}, {{day(1), day(1)}, {day(3), day(3)}}, {{day(1), day(3)}}}},
      {"Monday and Friday within 600 km",
       {{day(1), away(0, 0)}, {day(5), away(0, east_km(550))}},
       {{{day(1), day(1)}, {day(5), day(5)}}, {{day(1), day(1)}, {day(5), day(5)}}, {{day(1), day(5)}}}},
      {"Monday and Friday 601 km apart",
       {{day(1), away(0, 0)}, {day(5), away(0, east_km(601))}},
       {{{day(1), day(1)}, {day(5), day(5)}}, {{day(1), day(1)}, {day(5), day(5)}}, {{day(1), day(1)}, {day(5), day(5)}}}},
      {"Monday and Saturday: four days between is level 2's limit",
       {{day(1), away(0, 0)}, {day(6), away(0, 0)}},
       {{{day(1), day(1)}, {day(6), day(6)}}, {{day(1), day(1)}, {day(6), day(6)}}, {{day(1), day(6)}}}},
      {"Monday and Sunday: five days between is past every level",
       {{day(1), away(0, 0)}, {day(7), away(0, 0)}},
       {{{day(1), day(1)}, {day(7), day(7)}}, {{day(1), day(1)}, {day(7), day(7)}}, {{day(1), day(1)}, {day(7), day(7)}}}},
      {"Consecutive days 2,000 km apart stay together",
       {{day(1), away(0, 0)}, {day(2), away(0, east_km(2000))}},
       {{{day(1), day(2)}}, {{day(1), day(2)}}, {{day(1), day(2)}}}},
      {"Across the date line on consecutive days and after a gap",
       {{day(1), away(0, 179.5)}, {day(2), away(0, -179.5)}, {day(4), away(0, 179.9)}},
       {{{day(1), day(4)}}, {{day(1), day(4)}}, {{day(1), day(4)}}}},
      {"A home day always ends the trip",
       {{day(1), away(0, 0)}, {day(2), kHome}, {day(3), away(0, 0)}},
       {{{day(1), day(1)}, {day(3), day(3)}}, {{day(1), day(1)}, {day(3), day(3)}}, {{day(1), day(1)}, {day(3), day(3)}}}},
      {"Unknown days at the end do not stretch the trip",
       {{day(1), kHome}, {day(2), away(0, 0)}, {day(3), kUnknown}, {day(4), kUnknown}},
       {{{day(2), day(2)}}, {{day(2), day(2)}}, {{day(2), day(2)}}}},
      {"No away day, no trip", {{day(1), kHome}, {day(2), kUnknown}}, {{}, {}, {}}},
  };
  for (const auto& c : cases)
    for (unsigned level = 0; level < 3; ++level) {
      // Each level's gap and jump limits come from kLevels, so these expectations also check that
      // table.
      const auto limits = grouping::kLevels[level];
      EXPECT_EQ(grouping::trips::find(c.days, limits.max_gap_days, limits.max_jump_km), c.per_level[level])
          << c.name << " at level " << level;
    }
}

// The gaps in times are 6 h, then 6 h 1 s, then 0 s, then exactly 6 h. Only the gap over 6 h
// splits, giving [0,2) and [2,5). Equal times stay together.
TEST(GroupingEvents, AGapExactlyAtTheLimitDoesNotSplit) {
  const std::vector<DateTime> times{at(1, 8), at(1, 14), at(1, 20, 0, 1), at(1, 20, 0, 1), at(2, 2, 0, 1)};
  const auto gap = grouping::event_gap(6);
  EXPECT_EQ(grouping::events::split_by_gap(times, 0, times.size(), gap),
            (std::vector<Segment>{{0, 2, false}, {2, 5, false}}));
  // A subrange is split on its own indices: [1,3) breaks between 14:00 and 20:00:01.
  EXPECT_EQ(grouping::events::split_by_gap(times, 1, 3, gap), (std::vector<Segment>{{1, 2, false}, {2, 3, false}}));
  // An empty range yields no segment at all, not one empty segment.
  EXPECT_TRUE(grouping::events::split_by_gap(times, 2, 2, gap).empty());
  // A single index always forms one segment.
  EXPECT_EQ(grouping::events::split_by_gap(times, 4, 5, gap), (std::vector<Segment>{{4, 5, false}}));
  // Midnight and New Year's Eve are no boundaries of their own.
  const std::vector<DateTime> party{*DateTime::from_civil(2024, 12, 31, 22, 0, 0),
                                    *DateTime::from_civil(2025, 1, 1, 1, 30, 0)};
  // 22:00 to 01:30 is 3.5 h, under the 4 h gap, so the change of year and date adds no cut.
  EXPECT_EQ(grouping::events::split_by_gap(party, 0, 2, grouping::event_gap(4)).size(), 1u);
}

TEST(GroupingEvents, EventGapIsClamped) {
  using std::chrono::hours;
  // Hours are clamped to the range 1 to 168: 0 rises to one hour and 500 falls to 168.
  EXPECT_EQ(grouping::event_gap(0), hours(1));
  EXPECT_EQ(grouping::event_gap(1), hours(1));
  EXPECT_EQ(grouping::event_gap(30), hours(30));
  EXPECT_EQ(grouping::event_gap(168), hours(168));
  EXPECT_EQ(grouping::event_gap(500), hours(168));
}

// A coarse segment is swapped for the fine pieces inside it only when every piece has at least min
// items. With min 4, the pieces of [0,10) have sizes 5 and 5 and are used. The pieces of [10,13)
// have sizes 1 and 2, and those of [13,20) have sizes 3 and 4, so both stay whole. Pieces keep
// their own flags, so {5,10,true} appears inside an unflagged coarse segment.
TEST(GroupingRefine, FinePiecesReplaceACoarseSegmentOnlyWhenAllAreLargeEnough) {
  const std::vector<Segment> coarse{{0, 10, false}, {10, 13, true}, {13, 20, false}};
  const std::vector<Segment> fine{{0, 5, false}, {5, 10, true}, {10, 11, false}, {11, 13, false},
                                  {13, 16, false}, {16, 20, false}};
  struct Case {
    size_t min;
    std::vector<Segment> expected;
  } const cases[] = {
      {4, {{0, 5, false}, {5, 10, true}, {10, 13, true}, {13, 20, false}}},
      {6, {{0, 10, false}, {10, 13, true}, {13, 20, false}}},
      {3, {{0, 5, false}, {5, 10, true}, {10, 13, true}, {13, 16, false}, {16, 20, false}}},
      {2, {{0, 5, false}, {5, 10, true}, {10, 13, true}, {13, 16, false}, {16, 20, false}}},
  };
  // Each case gets its own copy of coarse to pass as the first argument.
  for (const auto& c : cases)
    EXPECT_EQ(grouping::refine_segments(std::vector<Segment>(coarse), fine, c.min), c.expected) << c.min;

  // Fine segments that straddle a coarse boundary are clipped to it.
  const std::vector<Segment> straddling{{0, 4, false}, {4, 9, false}, {9, 14, true}, {14, 20, false}};
  // Clipped to [0,12), the pieces have sizes 4, 5 and 3, all at least 3, so they replace it.
  // Clipped to [12,20), the first piece, [12,14), has only 2 items, so that coarse segment stays
  // whole.
  EXPECT_EQ(grouping::refine_segments({{0, 12, false}, {12, 20, false}}, straddling, 3),
            (std::vector<Segment>{{0, 4, false}, {4, 9, false}, {9, 12, true}, {12, 20, false}}));
  // With no coarse segments there is nothing to refine, whatever the fine ones are.
  EXPECT_TRUE(grouping::refine_segments({}, fine, 2).empty());
}

// A week: a day trip on Monday, photos at home on Tuesday morning and
// evening, an away Thursday to Saturday with Friday unknown, and home again on
// Sunday in two bursts. Every photo has its entry; the day classes come from
// the same table.
struct Week {
  // One capture time per photo, indexed 0 to 16 as the comments in week() number them.
  std::vector<DateTime> times;
  // Wednesday has no entry, and Friday is present but unknown.
  std::map<Date, Day> days;
};

// The two away stretches sit at different positions. Thursday and Saturday are close together, so
// the unknown Friday between them can bridge one trip.
Week week() {
  Week w;
  w.times = {at(1, 9), at(1, 12), at(1, 17),                       // 0-2 Monday, away (day trip)
             at(2, 7), at(2, 8), at(2, 19), at(2, 20),              // 3-6 Tuesday at home, 11 h apart
             at(4, 10), at(4, 15), at(5, 11), at(6, 9), at(6, 18),  // 7-11 Thursday to Saturday away
             at(7, 8), at(7, 9), at(7, 10), at(7, 21), at(7, 22)};  // 12-16 Sunday at home
  // The positions carry the away flag given directly. No home detection runs here.
  w.days = {{day(1), away(48.2, 16.4)}, {day(2), kHome},          {day(4), away(45.4, 12.3)},
            {day(5), kUnknown},         {day(6), away(45.5, 12.4)}, {day(7), kHome}};
  return w;
}

// At level 2 (30 h), each trip and each home stretch is one segment, even where a home gap is
// under 30 h, such as Monday 17:00 to Tuesday 07:00. At levels 1 and 2, the 11 h home gaps cut
// Tuesday and Sunday in two. The trip [7,12) stays whole although its photos are up to 20 h apart.
TEST(GroupingLevels, TripsAndEventsPerLevelAndPreset) {
  const Week w = week();
  // No ids are resolved because no edits are given.
  const grouping::PositionIndex none;
  // The empty braces are the edits, and false leaves them unreplayed.
  const grouping::Timeline timeline{w.days, w.times, {}, false, none};
  store::grouping_config::Settings settings;
  // The index is the level: level 0 uses 2 h, level 1 uses 8 h and level 2 uses 30 h.
  settings.event_gap_hours = {2, 8, 30};

  EXPECT_EQ(grouping::level_split(2, timeline, settings),
            (std::vector<Segment>{{0, 3, true}, {3, 7, false}, {7, 12, true}, {12, 17, false}}));
  // The 8 h limit cuts only the 11 h gaps, Tuesday 08:00 to 19:00 and Sunday 10:00 to 21:00.
  EXPECT_EQ(grouping::level_split(1, timeline, settings),
            (std::vector<Segment>{{0, 3, true}, {3, 5, false}, {5, 7, false}, {7, 12, true}, {12, 15, false},
                                  {15, 17, false}}));
  // Every remaining home gap is 1 h, under the 2 h limit, so level 0 adds no cut to level 1.
  EXPECT_EQ(grouping::level_split(0, timeline, settings),
            (std::vector<Segment>{{0, 3, true}, {3, 5, false}, {5, 7, false}, {7, 12, true}, {12, 15, false},
                                  {15, 17, false}}));

  // min is the smallest piece size that a refinement accepts.
  struct Case {
    store::grouping_config::Preset preset;
    size_t min;
    std::vector<Segment> expected;
  } const cases[] = {
      {store::grouping_config::Preset::FewerLarger, 2, {{0, 3, true}, {3, 7, false}, {7, 12, true}, {12, 17, false}}},
      {store::grouping_config::Preset::Balanced,
       2,
       {{0, 3, true}, {3, 5, false}, {5, 7, false}, {7, 12, true}, {12, 15, false}, {15, 17, false}}},
      // Sunday's second burst has two photos only: with minimum 3 it stays whole.
      {store::grouping_config::Preset::Balanced, 3, {{0, 3, true}, {3, 7, false}, {7, 12, true}, {12, 17, false}}},
  };
  for (const auto& c : cases) {
    settings.preset = c.preset;
    // word() names the preset in the failure message.
    EXPECT_EQ(grouping::preset_segments(timeline, settings, c.min), c.expected) << c.preset.word() << c.min;
  }
}

// The gaps between the nine times are 1, 1, 4, 1, 1, 9, 1, 1 hours. MoreSmaller first takes
// Balanced's [0,6) and [6,9), then refines again with the 3 h gaps. The 4 h gap cuts [0,6) into
// two pieces of 3, which meets the minimum.
TEST(GroupingLevels, MoreSmallerRefinesTwiceAndEmptyTimelines) {
  // One long home stretch: 30 h gaps at level 2 keep it whole, level 1 (8 h)
  // cuts it in two, level 0 (3 h) in three.
  const std::vector<DateTime> times{at(1, 6), at(1, 7), at(1, 8), at(1, 12), at(1, 13), at(1, 14),
                                    at(1, 23), at(2, 0), at(2, 1)};
  const std::map<Date, Day> days{{day(1), kHome}, {day(2), kHome}};
  const grouping::PositionIndex none;
  const grouping::Timeline timeline{days, times, {}, false, none};
  store::grouping_config::Settings settings;
  settings.event_gap_hours = {3, 8, 30};
  settings.preset = store::grouping_config::Preset::Balanced;
  EXPECT_EQ(grouping::preset_segments(timeline, settings, 3),
            (std::vector<Segment>{{0, 6, false}, {6, 9, false}}));
  settings.preset = store::grouping_config::Preset::MoreSmaller;
  EXPECT_EQ(grouping::preset_segments(timeline, settings, 3),
            (std::vector<Segment>{{0, 3, false}, {3, 6, false}, {6, 9, false}}));
  settings.preset = store::grouping_config::Preset::FewerLarger;
  EXPECT_EQ(grouping::preset_segments(timeline, settings, 3), (std::vector<Segment>{{0, 9, false}}));

  const std::map<Date, Day> no_days;
  const grouping::Timeline empty{no_days, {}, {}, false, none};
  // The same settings serve here, but an empty timeline gives no segment at any level.
  for (unsigned level = 0; level < 3; ++level) EXPECT_TRUE(grouping::level_split(level, empty, settings).empty());
}

// The manual split before Friday's photo cuts the trip [7,12) into [7,9) and [9,12). Both pieces
// keep the away flag, and the cut stays through both refinement passes of MoreSmaller.
TEST(GroupingLevels, ASplitSurvivesRefinementAtEveryLevel) {
  const Week w = week();
  grouping::PositionIndex positions;
  // Id "iN" maps to index N, so "i9" is the Friday 11:00 photo.
  for (size_t i = 0; i < w.times.size(); ++i) positions["i" + std::to_string(i)] = i;
  const std::vector<grouping::Adjustment> edits{{grouping::adjustment::SplitBefore{"i9"}}};
  const grouping::Timeline timeline{w.days, w.times, edits, true, positions};
  store::grouping_config::Settings settings;
  settings.event_gap_hours = {2, 8, 30};
  settings.preset = store::grouping_config::Preset::MoreSmaller;
  EXPECT_EQ(grouping::preset_segments(timeline, settings, 2),
            (std::vector<Segment>{{0, 3, true}, {3, 5, false}, {5, 7, false}, {7, 9, true}, {9, 12, true},
                                  {12, 15, false}, {15, 17, false}}));
  // Without the mark the edits are not replayed.
  const grouping::Timeline unmarked{w.days, w.times, edits, false, positions};
  // Index 2 is the Thursday-to-Saturday trip, which stays whole when the timeline is not marked.
  EXPECT_EQ(grouping::level_split(2, unmarked, settings)[2], (Segment{7, 12, true}));
}

}  // namespace

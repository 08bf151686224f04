// Cutting the timeline into trips and time-gap events at three levels of
// detail, 0 (finest) to 2 (coarsest).
//
// At each level, runs of away days make trips: consecutive away days always
// stay together however far apart, and a trip may bridge up to the level's
// max gap days without an away class when the positions on either side lie
// within its max jump. A day at home always ends a trip. Everything outside
// the trips is split where two neighbouring photos lie more than the level's
// event gap apart (a gap exactly at the limit does not split).
//
// The preset decides how many levels are combined: level 2 always, refined by
// level 1 unless the preset is fewerLarger, and that refined by level 0 when it
// is moreSmaller. A coarse segment is replaced by its finer pieces only when
// there are at least two and each holds at least the minimum group size.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "grouping/adjustments.hpp"
#include "grouping/datetime.hpp"
#include "grouping/days.hpp"
#include "grouping/placements.hpp"
#include "grouping/records.hpp"
#include "store/grouping_config.hpp"

namespace grouping {

// The calendar dates of one trip, first <= last.
struct Trip {
  Date first;
  Date last;
  bool operator==(const Trip&) const = default;
};

struct LevelLimits {
  unsigned max_gap_days;
  double max_jump_km;
};
inline constexpr std::array<LevelLimits, 3> kLevels{{{1, 300.0}, {2, 300.0}, {4, 600.0}}};

// The event gap of an hour setting, clamped to 1..168 hours.
std::chrono::nanoseconds event_gap(uint16_t hours);

namespace trips {
// The trips of the day classes, ascending.
std::vector<Trip> find(const std::map<Date, days::Day>& days, unsigned max_gap_days, double max_jump_km);
}  // namespace trips

namespace events {
// Time-gap events covering positions start .. end-1 of the dated times.
std::vector<Segment> split_by_gap(std::span<const DateTime> times, size_t start, size_t end,
                                  std::chrono::nanoseconds gap);
}  // namespace events

// What every level is cut from.
struct Timeline {
  const std::map<Date, days::Day>& days;
  std::span<const DateTime> times;  // the dated entries' local date-times
  std::span<const Adjustment> adjustments;
  bool structural = false;  // a splitBefore or combine is among the edits
  const PositionIndex& positions;
};

// One level's segments: its trips, time-gap events between them, and the
// structural edits when there are any.
std::vector<Segment> level_split(unsigned level, const Timeline& timeline,
                                 const store::grouping_config::Settings& settings);

// The coarse list with each segment of at least `min_size` entries replaced by
// the fine segments it overlaps, clipped to it, when there are at least two
// and each has at least `min_size` entries.
std::vector<Segment> refine_segments(std::vector<Segment>&& coarse, std::span<const Segment> fine, size_t min_size);

// The segments of the preset in the settings; `min_size` is the minimum group
// size as the plan uses it.
std::vector<Segment> preset_segments(const Timeline& timeline, const store::grouping_config::Settings& settings,
                                     size_t min_size);

}  // namespace grouping

/*
 * Cuts the dated timeline into segments at three levels of detail. trips::find turns day classes
 * into date ranges. level_split makes each run of entries inside one trip a single trip segment,
 * splits the rest with split_by_gap, and then applies any structural edits. refine_segments lays
 * finer levels over the coarse one, and preset_segments picks which levels to combine. Segment
 * lists are built and read in ascending position order.
 */
#include "grouping/segments.hpp"

#include <algorithm>
#include <optional>

#include "places/places.hpp"

namespace grouping {

std::chrono::nanoseconds event_gap(uint16_t hours) {
  // For example, a setting of 0 becomes 1 hour and 200 becomes 168 hours.
  return std::chrono::hours(std::clamp<uint16_t>(hours, 1, 168));
}

namespace trips {

std::vector<Trip> find(const std::map<Date, days::Day>& days, unsigned max_gap_days, double max_jump_km) {
  std::vector<Trip> out;
  std::optional<Trip> open;
  Position last_position;
  for (const auto& [date, day] : days) {
    if (!day.away) continue;  // unknown: the trip stays open, its end unchanged
    if (!*day.away) {
      if (open) out.push_back(*open);
      open.reset();
      continue;
    }
    // An away day always has a position: it is away because of one.
    const Position here = day.position.value_or(Position{});
    if (open) {
      // n counts calendar days since the trip's last away day, with unknown and missing days
      // included. With max_gap_days 2 and the trip ending on day 10, an away day on day 13 (n 3)
      // joins it, while day 14 (n 4) opens a new trip. The distance check applies only across a
      // gap (n ≥ 2).
      const int64_t n = date.days - open->last.days;
      const bool too_long = n > static_cast<int64_t>(max_gap_days) + 1;
      const bool too_far = n >= 2 && places::distance_km(last_position.latitude, last_position.longitude,
                                                         here.latitude, here.longitude) > max_jump_km;
      if (!too_long && !too_far) {
        open->last = date;
        last_position = here;
        continue;
      }
      out.push_back(*open);
    }
    open = Trip{date, date};
    last_position = here;
  }
  if (open) out.push_back(*open);
  return out;
}

}  // namespace trips

namespace events {

std::vector<Segment> split_by_gap(std::span<const DateTime> times, size_t start, size_t end,
                                  std::chrono::nanoseconds gap) {
  std::vector<Segment> out;
  if (start >= end) return out;
  size_t run = start;
  for (size_t j = start + 1; j < end; ++j) {
    // The comparison is strictly greater. With a 4-hour gap, 10:00, 13:00 and 20:00 give one
    // segment for the first two and one for the last.
    if (times[j - 1].nanos_until(times[j]) > gap.count()) {
      out.push_back({run, j, false});
      run = j;
    }
  }
  out.push_back({run, end, false});
  return out;
}

}  // namespace events

std::vector<Segment> level_split(unsigned level, const Timeline& timeline,
                                 const store::grouping_config::Settings& settings) {
  const LevelLimits limits = kLevels.at(level);
  const std::vector<Trip> trips = trips::find(timeline.days, limits.max_gap_days, limits.max_jump_km);
  const auto gap = event_gap(settings.event_gap_hours.at(level));

  // The trip holding a date, by bisection: the last trip starting on or
  // before it, when it has not ended yet.
  auto trip_of = [&](const Date& date) -> std::optional<size_t> {
    // upper_bound finds the first trip starting after the date. The trip before it is the only
    // candidate, because trips::find emits them ascending and disjoint.
    auto it = std::upper_bound(trips.begin(), trips.end(), date, [](const Date& d, const Trip& t) { return d < t.first; });
    if (it == trips.begin()) return std::nullopt;
    --it;
    if (date > it->last) return std::nullopt;
    return static_cast<size_t>(it - trips.begin());
  };

  const auto& times = timeline.times;
  std::vector<Segment> out;
  size_t i = 0;
  while (i < times.size()) {
    const auto trip = trip_of(times[i].date);
    size_t j = i + 1;
    // Consecutive entries in the same trip form one trip segment whatever their time gaps. A run
    // outside trips stops at the first entry inside any trip and is then cut by time gaps.
    if (trip) {
      while (j < times.size() && trip_of(times[j].date) == trip) ++j;
      out.push_back({i, j, true});
    } else {
      while (j < times.size() && !trip_of(times[j].date)) ++j;
      auto events = events::split_by_gap(times, i, j, gap);
      out.insert(out.end(), events.begin(), events.end());
    }
    i = j;
  }
  if (timeline.structural) return adjustments::apply(std::move(out), timeline.adjustments, timeline.positions);
  return out;
}

std::vector<Segment> refine_segments(std::vector<Segment>&& coarse, std::span<const Segment> fine, size_t min_size) {
  std::vector<Segment> out;
  out.reserve(coarse.size());
  size_t cursor = 0;
  for (const Segment& c : coarse) {
    // A segment below min_size cannot yield two pieces of min_size each, so it is kept whole.
    if (c.size() < min_size) {
      out.push_back(c);
      continue;
    }
    while (cursor < fine.size() && fine[cursor].end <= c.start) ++cursor;
    std::vector<Segment> pieces;
    for (size_t k = cursor; k < fine.size() && fine[k].start < c.end; ++k)
      pieces.push_back({std::max(fine[k].start, c.start), std::min(fine[k].end, c.end), fine[k].trip});
    // Coarse [0,10) over fine [0,4), [4,7), [7,12) with min_size 3 gives [0,4), [4,7), [7,10).
    // With min_size 4, the piece of size 3 keeps [0,10) whole.
    const bool split = pieces.size() >= 2 &&
                       std::all_of(pieces.begin(), pieces.end(), [&](const Segment& p) { return p.size() >= min_size; });
    if (split) out.insert(out.end(), pieces.begin(), pieces.end());
    else out.push_back(c);
  }
  return out;
}

std::vector<Segment> preset_segments(const Timeline& timeline, const store::grouping_config::Settings& settings,
                                     size_t min_size) {
  std::vector<Segment> segments = level_split(2, timeline, settings);
  if (settings.preset == store::grouping_config::Preset::FewerLarger) return segments;
  segments = refine_segments(std::move(segments), level_split(1, timeline, settings), min_size);
  if (settings.preset == store::grouping_config::Preset::MoreSmaller)
    segments = refine_segments(std::move(segments), level_split(0, timeline, settings), min_size);
  return segments;
}

}  // namespace grouping

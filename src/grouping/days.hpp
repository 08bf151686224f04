// The timeline: a local wall-clock time for every item, and the class of
// every calendar day (at home, away, unknown).
//
// Local times. A photo that recorded its wall clock keeps it, offset or not.
// A time stored in UTC (most videos) is shifted by the offset its own camera
// used nearest in time: every local time with a known offset of that device
// label lends its offset, so a phone's videos follow its photos across time
// zones. A device that lent nothing (most often a phone whose videos carry
// no make or model) takes, in this order: the offset its file name gives
// when the wall clock in the name (VID_20191220_170832.mp4) lies a whole,
// non-zero offset of at most 14 hours from the UTC time; the offset of the
// nearest sample of any device no more than a day away; the fallback, which
// `fallback_offset` makes from the setting fallbackUtcOffsetMinutes. Only
// items the caller's filter passes lend.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "grouping/datetime.hpp"
#include "grouping/records.hpp"

namespace grouping::days {

// The offset a device used at one instant.
struct OffsetSample {
  DateTime utc;
  int32_t offset_minutes = 0;
  auto operator<=>(const OffsetSample&) const = default;
};

// The offset of the sample nearest to `utc` among samples ascending by time;
// an even tie goes to the earlier sample. None without samples.
std::optional<int32_t> nearest_offset(std::span<const OffsetSample> samples, const DateTime& utc);

// Whether an item may lend its offset to UTC times of its device.
using SampleFilter = std::function<bool(const Item&)>;

// The offset of a UTC time that nothing in the library places.
using FallbackOffset = std::function<int32_t(const DateTime& utc)>;

// The fallback of the setting fallbackUtcOffsetMinutes. The settings record
// takes it from the computer's clock on the day it is read, so a video shot
// in summer and sorted in winter would land an hour early: when the setting
// is an offset this computer's zone keeps, each time takes the offset the
// zone had at that time. Any other offset was chosen elsewhere (another
// zone, or on purpose) and is kept as it is.
FallbackOffset fallback_offset(int32_t setting_minutes);

// One local time per item, in the items' order; none for an item without a
// capture time, or whose shifted time would leave the representable years.
std::vector<std::optional<DateTime>> local_times(std::span<const Item> items, const FallbackOffset& fallback,
                                                 const SampleFilter& lends);
// The same with one fixed fallback offset.
std::vector<std::optional<DateTime>> local_times(std::span<const Item> items, int32_t fallback_offset_minutes,
                                                 const SampleFilter& lends);

// The same times, each handed to `each` with its item's index as soon as it
// is known: in the items' order, but those stored in UTC after all the
// others. A caller that works through every item anyway does so in the one
// pass that reads them.
using EachLocalTime = std::function<void(size_t, const std::optional<DateTime>&)>;
void each_local_time(std::span<const Item> items, const FallbackOffset& fallback, const SampleFilter& lends,
                     const EachLocalTime& each);

// The class of one calendar date.
struct Day {
  std::optional<Position> position;  // mean of the date's positions
  std::optional<bool> away;          // true away, false at home, none unknown
  bool operator==(const Day&) const = default;
};

// The positions of the entries' items, side by side.
std::vector<std::optional<Position>> positions_of(std::span<const Entry> entries);

// Every date of the dated entries gets a Day; `positions` holds their items'
// positions, as `positions_of` gives them. A date is away as soon as one of
// its positions lies farther than `away_distance_km` from home; at home
// when all lie within; unknown without home or without positions.
std::map<Date, Day> classify(std::span<const Entry> dated, std::span<const std::optional<Position>> positions,
                             const std::optional<home::Home>& home, double away_distance_km);

}  // namespace grouping::days

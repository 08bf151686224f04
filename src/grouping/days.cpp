#include "grouping/days.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "places/places.hpp"

namespace grouping::days {

std::optional<int32_t> nearest_offset(std::span<const OffsetSample> samples, const DateTime& utc) {
  if (samples.empty()) return std::nullopt;
  const auto later = std::lower_bound(samples.begin(), samples.end(), utc,
                                      [](const OffsetSample& s, const DateTime& t) { return s.utc < t; });
  if (later == samples.begin()) return samples.front().offset_minutes;
  if (later == samples.end()) return samples.back().offset_minutes;
  const auto earlier = std::prev(later);
  const int64_t gap_before = earlier->utc.nanos_until(utc);
  const int64_t gap_after = utc.nanos_until(later->utc);
  return gap_after < gap_before ? later->offset_minutes : earlier->offset_minutes;
}

std::vector<std::optional<DateTime>> local_times(std::span<const Item> items, int32_t fallback_offset_minutes,
                                                 const SampleFilter& lends) {
  std::unordered_map<std::string, std::vector<OffsetSample>> by_device;
  for (const Item& item : items) {
    if (!item.time || item.time->kind != CaptureTime::Kind::Local || !item.time->offset_minutes) continue;
    if (!lends(item)) continue;
    const int32_t offset = *item.time->offset_minutes;
    // A wall clock at the very end of the calendar has no instant to lend.
    if (auto utc = item.time->time.plus_minutes(-static_cast<int64_t>(offset)))
      by_device[item.device].push_back({*utc, offset});
  }
  for (auto& [device, samples] : by_device) std::sort(samples.begin(), samples.end());

  std::vector<std::optional<DateTime>> out;
  out.reserve(items.size());
  for (const Item& item : items) {
    if (!item.time) {
      out.emplace_back();
    } else if (item.time->kind == CaptureTime::Kind::Local) {
      out.emplace_back(item.time->time);
    } else {
      auto samples = by_device.find(item.device);
      const int32_t offset = samples == by_device.end()
                                 ? fallback_offset_minutes
                                 : nearest_offset(samples->second, item.time->time).value_or(fallback_offset_minutes);
      out.push_back(item.time->time.plus_minutes(offset));
    }
  }
  return out;
}

std::map<Date, Day> classify(std::span<const Entry> dated, const std::optional<home::Home>& home,
                             double away_distance_km) {
  std::map<Date, std::vector<Position>> positions;
  for (const Entry& entry : dated) {
    auto& list = positions[entry.local.date];
    if (entry.item->gps) list.push_back(*entry.item->gps);
  }
  std::map<Date, Day> out;
  for (const auto& [date, list] : positions) {
    Day day;
    if (!list.empty()) {
      double latitude = 0, longitude = 0;
      for (const Position& p : list) {
        latitude += p.latitude;
        longitude += p.longitude;
      }
      day.position = Position{latitude / static_cast<double>(list.size()), longitude / static_cast<double>(list.size())};
      if (home) {
        // Every position counts, not the mean: one photo far away makes the
        // day an away day even when the rest were taken at home.
        day.away = std::any_of(list.begin(), list.end(), [&](const Position& p) {
          return places::distance_km(home->latitude, home->longitude, p.latitude, p.longitude) > away_distance_km;
        });
      }
    }
    out.emplace_hint(out.end(), date, day);
  }
  return out;
}

}  // namespace grouping::days

#include "grouping/days.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "grouping/time_order.hpp"
#include "places/places.hpp"
#include "platform/time_zone.hpp"

namespace grouping::days {

namespace {

constexpr int64_t kNanosPerMinute = 60 * kNanosPerSecond;
// A clock read at the start of a recording and a time stamp written a moment
// later rarely agree to the second.
constexpr int64_t kNameSlackNanos = 5 * kNanosPerSecond;
constexpr int64_t kWholeOffsetNanos = 15 * kNanosPerMinute;
constexpr int64_t kWidestOffsetMinutes = 14 * 60;
constexpr int64_t kSameDayNanos = kNanosPerDay;

// Whether `text` at `at` matches `pattern`: 'd' a digit, 'S' one of the
// separators between date and time, '.' one of those inside a time, anything
// else itself.
bool matches(std::string_view text, size_t at, std::string_view pattern) {
  if (text.size() - at < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = text[at + i];
    switch (pattern[i]) {
      case 'd':
        if (c < '0' || c > '9') return false;
        break;
      case 'S':
        if (c != '_' && c != '-' && c != ' ' && c != 'T') return false;
        break;
      case '.':
        if (c != '.' && c != '-' && c != ':' && c != '_') return false;
        break;
      default:
        if (c != pattern[i]) return false;
    }
  }
  return true;
}

unsigned number(std::string_view text, size_t at, size_t digits) {
  unsigned out = 0;
  for (size_t i = 0; i < digits; ++i) out = out * 10 + static_cast<unsigned>(text[at + i] - '0');
  return out;
}

bool digit_at(std::string_view text, size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; }

// The wall-clock date-time a camera app wrote into a file name, as in
// VID_20191220_170832.mp4, 20191220_170832.mp4 or 2019-12-20 17.08.32.mp4:
// the first such run not glued to other digits.
std::optional<DateTime> name_time(std::string_view name) {
  struct Form {
    std::string_view pattern;
    size_t month, day, hour, minute, second;  // where each field starts; the year starts at 0
  };
  static constexpr Form kForms[] = {
      {"ddddddddSdddddd", 4, 6, 9, 11, 13},
      {"dddd-dd-ddSdd.dd.dd", 5, 8, 11, 14, 17},
  };
  for (size_t at = 0; at < name.size(); ++at) {
    if (at > 0 && digit_at(name, at - 1)) continue;
    for (const Form& form : kForms) {
      if (!matches(name, at, form.pattern) || digit_at(name, at + form.pattern.size())) continue;
      if (auto t = DateTime::from_civil(number(name, at, 4), number(name, at + form.month, 2),
                                        number(name, at + form.day, 2), number(name, at + form.hour, 2),
                                        number(name, at + form.minute, 2), number(name, at + form.second, 2)))
        return t;
    }
  }
  return std::nullopt;
}

// The offset the file's own name gives, when the wall clock in the name and
// the UTC time lie a whole offset apart.
std::optional<int32_t> name_offset(std::string_view path, const DateTime& utc) {
  const size_t slash = path.rfind('/');
  const auto local = name_time(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (!local) return std::nullopt;
  const int64_t apart = utc.nanos_until(*local);
  constexpr int64_t kFarthest = kWidestOffsetMinutes * kNanosPerMinute + kNameSlackNanos;
  if (apart > kFarthest || apart < -kFarthest) return std::nullopt;
  // Nearest whole quarter hour, rounding half away from zero.
  const int64_t quarters = (apart + (apart < 0 ? -1 : 1) * (kWholeOffsetNanos / 2)) / kWholeOffsetNanos;
  const int64_t minutes = quarters * 15;
  if (std::llabs(apart - quarters * kWholeOffsetNanos) > kNameSlackNanos) return std::nullopt;
  // A name equal to the UTC time is a name written in UTC (Pixel phones do),
  // which says nothing about the wall clock.
  if (minutes == 0) return std::nullopt;
  return static_cast<int32_t>(minutes);
}

std::optional<OffsetSample> nearest_sample(std::span<const OffsetSample> samples, const DateTime& utc) {
  if (samples.empty()) return std::nullopt;
  const auto later = std::lower_bound(samples.begin(), samples.end(), utc,
                                      [](const OffsetSample& s, const DateTime& t) { return s.utc < t; });
  if (later == samples.begin()) return samples.front();
  if (later == samples.end()) return samples.back();
  const auto earlier = std::prev(later);
  const int64_t gap_before = earlier->utc.nanos_until(utc);
  const int64_t gap_after = utc.nanos_until(later->utc);
  return gap_after < gap_before ? *later : *earlier;
}

bool within_a_day(const DateTime& a, const DateTime& b) {
  const int64_t apart = a.nanos_until(b);
  return apart <= kSameDayNanos && apart >= -kSameDayNanos;
}

}  // namespace

std::optional<int32_t> nearest_offset(std::span<const OffsetSample> samples, const DateTime& utc) {
  if (auto sample = nearest_sample(samples, utc)) return sample->offset_minutes;
  return std::nullopt;
}

FallbackOffset fallback_offset(int32_t setting_minutes) {
  if (!platform::time_zone::keeps_offset(setting_minutes))
    return [setting_minutes](const DateTime&) { return setting_minutes; };
  return [setting_minutes](const DateTime& utc) {
    const int64_t seconds = utc.date.days * 86'400 + utc.nanos / kNanosPerSecond;
    return platform::time_zone::offset_minutes_at(seconds).value_or(setting_minutes);
  };
}

void each_local_time(std::span<const Item> items, const FallbackOffset& fallback, const SampleFilter& lends,
                     const EachLocalTime& each) {
  // One pass over the items: a library's items are many and each is large,
  // so they are read once. Local times are taken as they come; the samples
  // are gathered with the device that lent them, numbered as met; UTC times
  // wait for every sample.
  struct Lent {
    uint32_t device;
    OffsetSample sample;
  };
  std::vector<Lent> lent;
  // At most one sample an item; the pages past the last one are never touched.
  lent.reserve(items.size());
  std::vector<uint32_t> waiting;  // the items with a UTC time
  std::vector<size_t> lent_by_device;
  std::unordered_map<std::string_view, uint32_t> devices;
  // Neighbours mostly share a device: its number is kept at hand.
  std::optional<std::pair<std::string_view, uint32_t>> last_device;
  const auto device_number = [&](std::string_view label) {
    if (!last_device || last_device->first != label) {
      const auto [at, added] = devices.try_emplace(label, static_cast<uint32_t>(devices.size()));
      if (added) lent_by_device.push_back(0);
      last_device.emplace(label, at->second);
    }
    ++lent_by_device[last_device->second];
    return last_device->second;
  };
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (!item.time) {
      each(i, std::nullopt);
      continue;
    }
    if (item.time->kind != CaptureTime::Kind::Local) {
      waiting.push_back(static_cast<uint32_t>(i));
      continue;
    }
    each(i, item.time->time);
    if (!item.time->offset_minutes || !lends(item)) continue;
    const int32_t offset = *item.time->offset_minutes;
    // A wall clock at the very end of the calendar has no instant to lend.
    if (auto utc = item.time->time.plus_minutes(-static_cast<int64_t>(offset)))
      lent.push_back({device_number(item.device), {*utc, offset}});
  }

  // Each device's samples side by side, ascending by time.
  std::vector<size_t> starts(lent_by_device.size() + 1, 0);
  for (size_t d = 0; d < lent_by_device.size(); ++d) starts[d + 1] = starts[d] + lent_by_device[d];
  std::vector<OffsetSample> samples(lent.size());
  {
    std::vector<size_t> next(starts.begin(), starts.end() - 1);
    for (const Lent& l : lent) samples[next[l.device]++] = l.sample;
  }
  for (size_t d = 0; d + 1 < starts.size(); ++d)
    sort_by_time(
        std::span(samples).subspan(starts[d], starts[d + 1] - starts[d]),
        [](const OffsetSample& s) -> const DateTime& { return s.utc; }, std::less<OffsetSample>());
  const auto samples_of = [&](uint32_t device) {
    return std::span<const OffsetSample>(samples).subspan(starts[device], starts[device + 1] - starts[device]);
  };

  // Every device's samples in one list, ascending by time: each device's
  // sorted run merged into those before it (few devices lend).
  std::vector<OffsetSample> merged;
  std::span<const OffsetSample> every_device = samples;
  if (starts.size() > 2) {
    merged = samples;
    for (size_t d = 2; d < starts.size(); ++d)
      std::inplace_merge(merged.begin(), merged.begin() + static_cast<ptrdiff_t>(starts[d - 1]),
                         merged.begin() + static_cast<ptrdiff_t>(starts[d]));
    every_device = merged;
  }

  // A device that lent nothing is most often a phone whose videos carry no
  // make or model: its own name, then the clock of whoever shot the same day,
  // know its zone better than this computer does.
  const auto offset_without_samples = [&](const Item& item) {
    const DateTime& utc = item.time->time;
    if (auto from_name = name_offset(item.path, utc)) return *from_name;
    if (auto nearest = nearest_sample(every_device, utc); nearest && within_a_day(nearest->utc, utc))
      return nearest->offset_minutes;
    return fallback(utc);
  };
  for (const uint32_t i : waiting) {
    const Item& item = items[i];
    const auto device = devices.find(item.device);
    // A device is numbered only when it lends, so a numbered one has samples.
    const std::optional<int32_t> own =
        device == devices.end() ? std::nullopt : nearest_offset(samples_of(device->second), item.time->time);
    const int32_t offset = own ? *own : offset_without_samples(item);
    each(i, item.time->time.plus_minutes(offset));
  }
}

std::vector<std::optional<DateTime>> local_times(std::span<const Item> items, const FallbackOffset& fallback,
                                                 const SampleFilter& lends) {
  std::vector<std::optional<DateTime>> out(items.size());
  each_local_time(items, fallback, lends, [&](size_t i, const std::optional<DateTime>& local) { out[i] = local; });
  return out;
}

std::vector<std::optional<DateTime>> local_times(std::span<const Item> items, int32_t fallback_offset_minutes,
                                                 const SampleFilter& lends) {
  return local_times(
      items, [fallback_offset_minutes](const DateTime&) { return fallback_offset_minutes; }, lends);
}

std::vector<std::optional<Position>> positions_of(std::span<const Entry> entries) {
  // In a loop of nothing else: the entries come in time order and the items
  // lie in id order, all over memory, and reading them with no work in
  // between lets their reads overlap.
  std::vector<std::optional<Position>> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.push_back(e.item->gps);
  return out;
}

std::map<Date, Day> classify(std::span<const Entry> dated, std::span<const std::optional<Position>> positions,
                             const std::optional<home::Home>& home, double away_distance_km) {
  // Each date's positions summed in the entries' order, as a mean over a
  // list of them would be. The entries come in time order, so a date's
  // entries follow one another and the date is looked up once per run.
  struct Sums {
    double latitude = 0, longitude = 0;
    size_t count = 0;
    bool away = false;
  };
  std::map<Date, Sums> sums;
  Sums* current = nullptr;
  std::optional<Date> current_date;
  for (size_t i = 0; i < dated.size(); ++i) {
    const Date date = dated[i].local.date;
    if (!current_date || *current_date != date) {
      current_date = date;
      current = &sums[date];
    }
    const std::optional<Position>& p = positions[i];
    if (!p) continue;
    current->latitude += p->latitude;
    current->longitude += p->longitude;
    ++current->count;
    // Every position counts, not the mean: one photo far away makes the day
    // an away day even when the rest were taken at home.
    if (home && !current->away)
      current->away =
          places::distance_km(home->latitude, home->longitude, p->latitude, p->longitude) > away_distance_km;
  }
  std::map<Date, Day> out;
  for (const auto& [date, s] : sums) {
    Day day;
    if (s.count > 0) {
      const auto n = static_cast<double>(s.count);
      day.position = Position{s.latitude / n, s.longitude / n};
      if (home) day.away = s.away;
    }
    out.emplace_hint(out.end(), date, day);
  }
  return out;
}

}  // namespace grouping::days

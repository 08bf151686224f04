// Building one folder of the plan: its id, anchor, time span, counts, devices
// and device subfolders, and the title and folder name it is shown under.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/grouping_config.hpp"
#include "grouping/datetime.hpp"
#include "grouping/records.hpp"
#include "places/places.hpp"

namespace grouping {

// "g-" and the first 8 bytes, in hex, of SHA-256 over the ids sorted by
// bytes, each followed by a zero byte: the same items always give the same id.
std::string group_id(std::span<const std::string> item_ids);

// A group of the entries in their order; `entries` must not be empty (the
// first one is the anchor). Start and end come from the dated entries only.
Group build_group(GroupKind kind, std::string title, std::string folder_name, bool renamed,
                  std::span<const Entry> entries, const store::grouping_config::Settings& settings);

// "Place, Country" of the nearest place within reach, in English; none when
// no place is near.
std::optional<std::string> place_label(const places::Places& places, double latitude, double longitude);

struct FolderName {
  std::string title;
  std::string folder_name;
  bool renamed = false;
};

// The user's rename when there is one, else the trip name with its dates for
// a trip with a title, else the date name, laid out as the settings ask.
FolderName folder_name_for(const store::grouping_config::Settings& settings, std::optional<std::string_view> rename,
                           std::optional<std::string_view> trip_title, GroupKind kind, Date first, Date last);

// The calendar date the naming tables take.
std::chrono::year_month_day civil(Date date);

// What every segment group of one plan is named from.
struct SegmentNaming {
  const places::Places& places;
  std::optional<std::string_view> home_country;
  const std::unordered_map<std::string, std::string>& renames;  // first item id to name
  const store::grouping_config::Settings& settings;
};

// The event, trip or day trip of one kept segment of the dated list; with
// year folders on, its parent folder is the year of its first date.
Group segment_group(std::span<const Entry> dated, const Segment& segment, const SegmentNaming& naming);

}  // namespace grouping

// The records the grouping works on and hands on: the input item with its
// capture time, the proposed folder with its device counts and device
// folders, the home, and the whole plan. Every record writes compact JSON
// with its keys in a fixed order; the page and the command replies read that
// text, so the writers are the contract. None of them is read back.
//
// An absent optional is written as null, except the keys that are left out
// when absent: "offset_minutes" of a UTC capture time, "quality" of a group,
// and "duplicates" and "quality" of a plan.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"
#include "grouping/datetime.hpp"
#include "grouping/duplicates_report.hpp"
#include "store/grouping_config.hpp"

namespace grouping {

enum class MediaKind : uint8_t { Photo, Video };
enum class MediaOrigin : uint8_t { Unknown, WhatsApp };
// Declaration order is the order of the special folders' kinds after the
// three ordinary ones.
enum class GroupKind : uint8_t { Event, Trip, DayTrip, Random, NoDate, Screenshots, WhatsApp, Deleted };

inline constexpr std::array<std::string_view, 2> kMediaKindWords{"photo", "video"};
inline constexpr std::array<std::string_view, 2> kMediaOriginWords{"unknown", "whatsApp"};
inline constexpr std::array<std::string_view, 8> kGroupKindWords{
    "event", "trip", "dayTrip", "random", "noDate", "screenshots", "whatsApp", "deleted"};

std::string_view word(MediaKind v);
std::string_view word(MediaOrigin v);
std::string_view word(GroupKind v);

// When a photo was taken: the camera's wall clock, with its UTC offset when
// the file recorded one, or an instant in UTC (videos usually store this).
struct CaptureTime {
  enum class Kind : uint8_t { Local, Utc };

  Kind kind = Kind::Local;
  DateTime time;
  // Local minus UTC. A local time has it when the file recorded it; a UTC
  // time only on item pages, where it is the offset the grouping shifted it
  // by, so that the page shows and files it under the same local day.
  std::optional<int32_t> offset_minutes;

  static CaptureTime local(DateTime time, std::optional<int32_t> offset_minutes = std::nullopt) {
    return {Kind::Local, time, offset_minutes};
  }
  static CaptureTime utc(DateTime time) { return {Kind::Utc, time, std::nullopt}; }

  common::json::Value to_json() const;
  bool operator==(const CaptureTime&) const = default;
};

struct Position {
  double latitude = 0;
  double longitude = 0;
  bool operator==(const Position&) const = default;
};

// One asset (companion files together, or a single file) as the grouping
// sees it.
struct Item {
  std::string id;
  MediaKind kind = MediaKind::Photo;
  bool screenshot = false;
  MediaOrigin origin = MediaOrigin::Unknown;
  bool assigned = false;  // set on item pages: the item was moved into another group
  bool adjusted = false;  // set on item pages: any placement or quality override
  std::string path;       // representative file, relative to the source folder
  std::optional<CaptureTime> time;
  std::optional<Position> gps;    // written as [latitude, longitude]
  std::optional<uint32_t> place;  // index into the places table
  std::string device;
  uint64_t file_count = 1;
  bool has_raw = false;
  bool raw_only = false;

  common::json::Value to_json() const;
  bool operator==(const Item&) const = default;
};

struct DeviceCount {
  std::string label;
  uint64_t count = 0;

  common::json::Value to_json() const;
  bool operator==(const DeviceCount&) const = default;
};

// One device subfolder of a group.
struct DeviceFolder {
  std::string label;
  std::string folder_name;
  std::vector<std::string> item_ids;

  common::json::Value to_json() const;
  bool operator==(const DeviceFolder&) const = default;
};

// One proposed folder.
struct Group {
  std::string id;
  std::string anchor_item_id;
  GroupKind kind = GroupKind::Event;
  std::string title;
  std::string folder_name;
  std::optional<std::string> parent_folder;
  bool renamed = false;
  std::optional<DateTime> start;
  std::optional<DateTime> end;
  std::vector<std::string> item_ids;
  uint64_t photo_count = 0;
  uint64_t video_count = 0;
  uint64_t file_count = 0;
  std::vector<DeviceCount> devices;
  std::vector<DeviceFolder> device_folders;
  // The photo quality review's result for this group, as that layer (above
  // this one) writes it; left out when absent.
  std::optional<common::json::Value> quality;

  common::json::Value to_json() const;
  bool operator==(const Group&) const = default;
};

namespace home {

// The home of a plan.
struct Home {
  double latitude = 0;
  double longitude = 0;
  uint64_t days = 0;            // distinct dates with photos at home
  uint64_t geotagged_days = 0;  // distinct dates with any position
  std::optional<std::string> label;

  common::json::Value to_json() const;
  bool operator==(const Home&) const = default;
};

// A place offered to the user as their home.
struct HomeCandidate {
  double latitude = 0;
  double longitude = 0;
  uint64_t days = 0;  // distinct dates with a photo within 25 km
  std::optional<std::string> label;

  common::json::Value to_json() const;
  bool operator==(const HomeCandidate&) const = default;
};

}  // namespace home

// The plan of one review.
struct GroupPlan {
  store::grouping_config::Preset preset;
  std::optional<home::Home> home;
  store::grouping_config::HomeSetting home_setting;
  std::vector<home::HomeCandidate> home_candidates;
  std::vector<Group> groups;
  std::vector<Group> special;
  std::optional<duplicates_report::Report> duplicates;  // left out when absent
  bool has_adjustments = false;
  bool can_undo_edit = false;
  bool can_redo_edit = false;
  // The plan-wide photo quality summary, as the quality layer writes it;
  // left out when absent.
  std::optional<common::json::Value> quality;
  // The offset in minutes each item with a UTC capture time was shifted by
  // to its local time, by item id (none where the shift left the calendar).
  // Not written: item pages hand it on in the item's time.
  std::unordered_map<std::string, int32_t> utc_offsets;

  common::json::Value to_json() const;
  bool operator==(const GroupPlan&) const = default;
};

// The reply text of the plan commands; the plan is consumed.
std::string response_body(GroupPlan&& plan);

// One item as a member of a group while a plan is assembled. An item without
// a local time carries 1970-01-01T00:00:00 and dated false.
struct Entry {
  const Item* item = nullptr;
  DateTime local;
  bool dated = false;
};

// A run of consecutive entries of the dated list: [start, end), a trip or a
// time-gap event.
struct Segment {
  size_t start = 0;
  size_t end = 0;
  bool trip = false;

  size_t size() const { return end - start; }
  bool operator==(const Segment&) const = default;
};

}  // namespace grouping

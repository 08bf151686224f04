/*
 * Assembles the groups of a plan from time-ordered entries. segment_group picks a segment's kind,
 * asks the place tables for a trip title and looks up a rename under the first item's id. It then
 * names the folder with folder_name_for and calls build_group, which gathers ids, counts, the
 * dated span, device tallies and, where the settings ask, device subfolders. A broken precondition
 * prints its message to stderr and aborts.
 */
#include "grouping/build.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "common/sha256.hpp"
#include "grouping/devices.hpp"
#include "grouping/hooks.hpp"
#include "places/naming.hpp"

namespace grouping {
namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// `named_devices` counts the distinct labels that name a device. Items that
// name none do not make a group mixed: a phone's videos without make or
// model stay beside its photos instead of in a folder of their own.
bool makes_device_folders(GroupKind kind, const store::grouping_config::Settings& settings, size_t named_devices) {
  // Only events, trips and day trips can get device subfolders; any other kind returns false.
  if (kind != GroupKind::Event && kind != GroupKind::Trip && kind != GroupKind::DayTrip) return false;
  switch (settings.device_folders) {
    case store::grouping_config::DeviceFolders::Never:
      return false;
    case store::grouping_config::DeviceFolders::WhenMixed:
      // Two phones plus kOtherDevice give named_devices 2 and subfolders; one phone plus
      // kOtherDevice gives 1 and none.
      return named_devices >= 2;
    case store::grouping_config::DeviceFolders::Always:
      return true;
  }
  return false;
}

}  // namespace

std::string group_id(std::span<const std::string> item_ids) {
  std::vector<std::string_view> sorted(item_ids.begin(), item_ids.end());
  // Sorting makes the id independent of item order; the zero byte after each id keeps ["ab","c"]
  // and ["a","bc"] from hashing the same bytes.
  std::sort(sorted.begin(), sorted.end());
  common::Sha256 hash;
  static constexpr char kZero = 0;
  for (std::string_view id : sorted) {
    hash.update(id);
    hash.update(&kZero, 1);
  }
  const auto digest = hash.digest();
  // Eight digest bytes give 16 hex characters after the prefix.
  return "g-" + common::to_hex(digest.data(), 8);
}

std::chrono::year_month_day civil(Date date) {
  return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{date.days}}};
}

Group build_group(GroupKind kind, std::string title, std::string folder_name, bool renamed,
                  std::span<const Entry> entries, const store::grouping_config::Settings& settings) {
  if (entries.empty()) broken("a group is built from at least one entry");
  Group g;
  g.kind = kind;
  g.anchor_item_id = entries.front().item->id;
  g.title = std::move(title);
  g.folder_name = std::move(folder_name);
  g.renamed = renamed;
  // The entries come in time order and the items lie in id order, all over
  // memory, each over several cache lines: what the group needs of them is
  // copied out in a loop of nothing else first, with the lines of the items
  // a few entries on asked for ahead, so that the reads overlap, and worked
  // from after.
  std::vector<devices::Member> members;
  members.reserve(entries.size());
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + kAhead < entries.size()) {
      const Item* next = entries[i + kAhead].item;
      __builtin_prefetch(&next->id);
      __builtin_prefetch(&next->device);
      __builtin_prefetch(&next->file_count);
    }
    const Item& item = *entries[i].item;
    members.push_back({item.id, item.device});
    (item.kind == MediaKind::Video ? g.video_count : g.photo_count) += 1;
    g.file_count += item.file_count;
  }
  g.item_ids.reserve(members.size());
  std::map<std::string_view, uint64_t> by_label;
  for (const devices::Member& m : members) {
    g.item_ids.emplace_back(m.item_id);
    ++by_label[m.label];
  }
  // Undated entries are skipped, so a group with no dated entry keeps start and end empty.
  for (const Entry& e : entries)
    if (e.dated) {
      if (!g.start || e.local < *g.start) g.start = e.local;
      if (!g.end || *g.end < e.local) g.end = e.local;
    }
  switch (kind) {
    case GroupKind::Random: g.id = "random"; break;
    case GroupKind::NoDate: g.id = "no-date"; break;
    case GroupKind::Screenshots: g.id = "screenshots"; break;
    case GroupKind::Deleted: g.id = "deleted"; break;
    // Each fixed kind has one constant id; every other kind is named by its members, so the same
    // items give the same id on every request.
    default: g.id = group_id(g.item_ids);
  }
  g.devices.reserve(by_label.size());
  for (const auto& [label, count] : by_label) g.devices.push_back({std::string(label), count});
  // The map gives labels in byte order; a stable sort by count keeps it among equals.
  std::stable_sort(g.devices.begin(), g.devices.end(),
                   [](const DeviceCount& a, const DeviceCount& b) { return a.count > b.count; });

  // count is 0 or 1 on a map, so the catch-all label is subtracted only when some item fell into
  // it.
  const size_t named_devices = by_label.size() - by_label.count(devices::kOtherDevice);
  if (makes_device_folders(kind, settings, named_devices)) {
    const std::vector<std::string> reserved = hooks::installed().reserved_folder_names(settings.folder_language);
    g.device_folders = devices::folders(members, reserved);
  }
  return g;
}

std::optional<std::string> place_label(const places::Places& places, double latitude, double longitude) {
  const std::optional<uint32_t> p = places.nearest(latitude, longitude);
  if (!p) return std::nullopt;
  return fmt::format("{}, {}", places.places[*p].name, places.country(*p));
}

FolderName folder_name_for(const store::grouping_config::Settings& settings, std::optional<std::string_view> rename,
                           std::optional<std::string_view> trip_title, GroupKind kind, Date first, Date last) {
  namespace naming = places::naming;
  const store::grouping_config::FolderLanguage language = settings.folder_language;
  const bool name_first = settings.folder_names == store::grouping_config::FolderNames::NameFirst;
  if (rename) {
    // The portable form of the rename serves as both title and folder name.
    std::string name = naming::portable_component(*rename);
    return {name, name, true};
  }
  if (trip_title) {
    const bool day_trip = kind == GroupKind::DayTrip;
    std::string title = naming::trip_name(language, *trip_title, day_trip);
    std::string text;
    // With names first, a day trip shows its one date as day, month word and year, and a longer
    // trip the span from month_span; otherwise date_first puts the first date before the title.
    if (name_first) {
      const auto f = civil(first);
      const std::string dates =
          day_trip ? fmt::format("{} {} {}", static_cast<unsigned>(f.day()), naming::month(language, f),
                                 static_cast<int>(f.year()))
                   : naming::month_span(language, f, civil(last));
      text = fmt::format("{}, {}", title, dates);
    } else {
      text = naming::date_first(civil(first), title);
    }
    // Only the folder text is made portable; the title keeps the trip name as naming gave it.
    return {std::move(title), naming::portable_component(text), false};
  }
  std::string title = naming::date_name(language, civil(first), civil(last));
  // With neither rename nor trip title, the title is the date name, and names-first settings use
  // the readable form for the folder only.
  std::string folder = name_first ? naming::readable_date_name(language, civil(first), civil(last)) : title;
  return {std::move(title), std::move(folder), false};
}

Group segment_group(std::span<const Entry> dated, const Segment& segment, const SegmentNaming& naming) {
  // start >= end would give an empty span, which build_group refuses since its first entry is the
  // anchor.
  if (segment.start >= segment.end) broken("segments are never empty");
  const std::span<const Entry> entries = dated.subspan(segment.start, segment.size());
  const Date first = entries.front().local.date;
  const Date last = entries.back().local.date;
  // A segment not marked as a trip is an Event; a trip whose first and last dates match is a
  // DayTrip, otherwise a Trip.
  const GroupKind kind = !segment.trip ? GroupKind::Event : first == last ? GroupKind::DayTrip : GroupKind::Trip;

  std::optional<std::string> trip_title;
  if (kind != GroupKind::Event) {
    std::vector<uint32_t> place_indices;
    for (const Entry& e : entries)
      if (e.item->place) place_indices.push_back(*e.item->place);
    trip_title = places::naming::trip_title(naming.places, place_indices, naming.home_country, first == last,
                                            naming.settings.folder_language);
  }
  std::optional<std::string_view> rename;
  // Renames are keyed by the segment's first item id, which is also the group's anchor.
  if (auto r = naming.renames.find(entries.front().item->id); r != naming.renames.end()) rename = r->second;

  FolderName name = folder_name_for(naming.settings, rename, trip_title, kind, first, last);
  Group g = build_group(kind, std::move(name.title), std::move(name.folder_name), name.renamed, entries,
                        naming.settings);
  // The year of the first date, so a trip across New Year sits under its starting year.
  if (naming.settings.year_folders) g.parent_folder = std::to_string(first.year());
  return g;
}

}  // namespace grouping

/*
 * Builds a review's GroupPlan in fixed stages. Placements resolved from the adjustments decide
 * each item's fate, and sort_items splits the items into deleted, random, screenshot,
 * WhatsApp-by-month, dated and undated lists while recording UTC offsets. The dated list feeds
 * home detection and then segmentation; segments that reach the minimum size become groups, and
 * the rest join Random photos. WhatsApp and the other special folders come next, then moved items
 * are merged into whichever group holds their target, and user-started groups are built. Finally
 * the ordinary groups are ordered, all folder names are made unique, and optional quality results
 * are applied.
 */
#include "grouping/group.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "grouping/build.hpp"
#include "grouping/days.hpp"
#include "grouping/home.hpp"
#include "grouping/placements.hpp"
#include "grouping/segments.hpp"
#include "grouping/time_order.hpp"
#include "places/naming.hpp"

namespace grouping {
namespace {

// Indexed by the FolderLanguage value cast to size_t, so the rows must stay in the enum's order.
// Each row gives the random, no-date and screenshots texts, in that order.
constexpr std::array<SpecialNames, 8> kSpecialNames{{
    {"Random photos", "No date", "Screenshots"},
    {"Různé fotky", "Bez data", "Snímky obrazovky"},
    {"Verschiedene Fotos", "Ohne Datum", "Bildschirmfotos"},
    {"Photos diverses", "Sans date", "Captures d\u2019\u00e9cran"},
    {"Fotos sueltas", "Sin fecha", "Capturas de pantalla"},
    {"Foto varie", "Senza data", "Schermate"},
    {"Różne zdjęcia", "Bez daty", "Zrzuty ekranu"},
    {"Rôzne fotky", "Bez dátumu", "Snímky obrazovky"},
}};

// In time order, entry_before deciding between equal times.
void sort_entries(std::vector<Entry>& entries) {
  sort_by_time(
      std::span(entries), [](const Entry& e) -> const DateTime& { return e.local; }, entry_before);
}

std::string year_text(Date date) { return std::to_string(date.year()); }

// One item as an entry, with the local time found for it.
struct Local {
  const Item* item;
  std::optional<DateTime> local;
  // An item without a local time gets a default DateTime and dated=false, so it still sorts
  // deterministically while callers can tell it apart.
  Entry entry() const { return {item, local.value_or(DateTime{}), local.has_value()}; }
};

// "2019-03": the WhatsApp bucket of a local time.
std::string month_key(const DateTime& t) {
  // Zero padding makes the keys sort as text in date order, so "2019-03" sorts before "2019-11".
  // add_whatsapp relies on the first four characters being the year.
  return fmt::format("{:04}-{:02}", t.date.year(), t.date.month());
}

}  // namespace

const SpecialNames& special_names(store::grouping_config::FolderLanguage language) {
  // Returns a reference into the static table, so the string views stay valid for the whole
  // program.
  return kSpecialNames[static_cast<size_t>(language)];
}

size_t min_group_size(const store::grouping_config::Settings& settings) {
  // The clamp runs on uint64_t before narrowing, so a setting of 0 or 1 gives 2, 25 gives 10, and
  // a huge value cannot wrap.
  return static_cast<size_t>(std::clamp<uint64_t>(settings.min_group_size, 2, 10));
}

bool entry_before(const Entry& a, const Entry& b) {
  if (a.local != b.local) return a.local < b.local;
  if (const int c = a.item->id.compare(b.item->id); c != 0) return c < 0;
  // Reached only when two entries share both time and id. std::less keeps pointer comparison a
  // total order even for unrelated pointers.
  return std::less<const Item*>{}(a.item, b.item);
}

namespace {

using Settings = store::grouping_config::Settings;
using ById = std::unordered_map<std::string_view, Local>;
// The items moved onto each target item.
using MovedOnto = std::unordered_map<std::string_view, std::vector<const Item*>>;

// The items by where they go before the dated ones are segmented.
struct Sorted {
  ById by_id;                                              // empty when nothing is moved and no group started
  std::vector<Entry> deleted, random, screenshots, dated;  // dated in time order
  std::vector<const Item*> undated;
  std::map<std::string, std::vector<Entry>> whatsapp;  // by month, "" without a date
  std::unordered_map<std::string, int32_t> utc_offsets;  // as the plan keeps them
};

Sorted sort_items(std::span<const Item> items, const Settings& settings, const placements::Placements& placed) {
  Sorted s;
  // Most items are dated; growing the list would copy it several times.
  s.dated.reserve(items.size());
  // Only moved items and started groups are looked up by id.
  const bool by_id = !placed.moves.empty() || !placed.starts.empty();
  if (by_id) s.by_id.reserve(items.size());
  // Sorted into lists as their local times come: each list is put in order
  // afterwards, and the items, many and large, are read in one pass.
  const auto sort_in = [&](size_t i, const std::optional<DateTime>& local_time) {
    const Item& item = items[i];
    const Local local{&item, local_time};
    // emplace keeps the first Local for a repeated id. The offset stored next is the local time
    // minus the UTC capture, in whole minutes truncated toward zero: a UTC capture at 10:00 shown
    // locally at 12:00 gives 120.
    if (by_id) s.by_id.emplace(item.id, local);
    // Kept so that the page shows such a time on the day it was grouped by.
    if (local_time && item.time->kind == CaptureTime::Kind::Utc)
      s.utc_offsets.emplace(item.id,
                            static_cast<int32_t>(item.time->time.nanos_until(*local_time) / (60 * kNanosPerSecond)));
    // Each item lands in at most one list, tested in priority order. Moved and started items get
    // no list here; rejoin_moved and add_started place them later through by_id.
    if (placed.deleted.contains(item.id))
      s.deleted.push_back(local.entry());
    else if (placed.moves.contains(item.id) || placed.starts.contains(item.id)) return;
    else if (placed.random.contains(item.id))
      s.random.push_back(local.entry());
    else if (settings.whatsapp_folder && item.origin == MediaOrigin::WhatsApp)
      s.whatsapp[local.local ? month_key(*local.local) : std::string()].push_back(local.entry());
    else if (settings.screenshots_folder && item.screenshot)
      s.screenshots.push_back(local.entry());
    else if (local.local)
      s.dated.push_back(local.entry());
    else
      s.undated.push_back(&item);
  };
  // Items sent to their own folders lend no offset: they may come from
  // another device's clock (WhatsApp strips it) or another time zone.
  days::each_local_time(
      items, days::fallback_offset(settings.fallback_utc_offset_minutes),
      [&](const Item& item) {
        if (placed.adjusted(item.id)) return false;
        if (settings.whatsapp_folder && item.origin == MediaOrigin::WhatsApp) return false;
        if (settings.screenshots_folder && item.screenshot) return false;
        return true;
      },
      sort_in);
  // Only dated is sorted here. The other lists are sorted when their groups are built, after
  // kept_segments may have appended to random.
  sort_entries(s.dated);
  return s;
}

// Home: the candidates offered for it and the one the setting picks.
void find_home(GroupPlan& plan, const std::vector<Entry>& dated, std::span<const std::optional<Position>> positions,
               const Settings& settings, const places::Places& places) {
  std::vector<home::DaySample> samples;
  samples.reserve(dated.size());
  for (size_t i = 0; i < dated.size(); ++i)
    if (const auto& p = positions[i]) samples.push_back({dated[i].local.date, p->latitude, p->longitude});
  // Up to six candidates are offered in every home mode, each labelled from places.
  plan.home_candidates = home::candidates(samples, 6);
  for (auto& c : plan.home_candidates) c.label = place_label(places, c.latitude, c.longitude);
  switch (settings.home.mode) {
    case store::grouping_config::HomeSetting::Mode::Off:
      break;
    case store::grouping_config::HomeSetting::Mode::Automatic:
      plan.home = home::find(samples);
      break;
    case store::grouping_config::HomeSetting::Mode::Place:
      plan.home = home::at(samples, settings.home.latitude, settings.home.longitude);
      break;
  }
  if (plan.home) {
    plan.home->label = place_label(places, plan.home->latitude, plan.home->longitude);
    // In Place mode a user label overrides the looked-up one; in Automatic mode the label always
    // comes from places.
    if (settings.home.mode == store::grouping_config::HomeSetting::Mode::Place && settings.home.label)
      plan.home->label = settings.home.label;
  }
}

// Segments of the dated list: those of at least `min_size` items are kept,
// the items of the others join `random`.
std::vector<Segment> kept_segments(const std::vector<Entry>& dated, std::span<const std::optional<Position>> gps,
                                   const GroupPlan& plan, const Settings& settings,
                                   std::span<const Adjustment> adjustments, size_t min_size,
                                   std::vector<Entry>& random) {
  const std::map<Date, days::Day> day_classes =
      days::classify(dated, gps, plan.home, settings.away_distance_km);
  // The id-to-index map is built only when a structural adjustment exists; otherwise the Timeline
  // receives it empty.
  const bool structural = has_structural(adjustments);
  PositionIndex positions;
  if (structural) {
    positions.reserve(dated.size());
    for (size_t p = 0; p < dated.size(); ++p) positions.emplace(dated[p].item->id, p);
  }
  std::vector<DateTime> times;
  times.reserve(dated.size());
  for (const Entry& e : dated) times.push_back(e.local);
  const Timeline timeline{day_classes, times, adjustments, structural, positions};
  std::vector<Segment> kept;
  // A segment spans [start, end) of dated. With min_size 3, a two-item segment sends dated[start]
  // and dated[start+1] to random.
  for (const Segment& s : preset_segments(timeline, settings, min_size)) {
    if (s.size() >= min_size) kept.push_back(s);
    else random.insert(random.end(), dated.begin() + static_cast<ptrdiff_t>(s.start),
                       dated.begin() + static_cast<ptrdiff_t>(s.end));
  }
  return kept;
}

// The names the user gave, by the first item of their group; blank ones are
// no names.
std::unordered_map<std::string, std::string> renames_of(std::span<const Adjustment> adjustments) {
  std::unordered_map<std::string, std::string> renames;
  for (const Adjustment& a : adjustments)
    if (const auto* r = a.get<adjustment::Rename>()) {
      // A name made only of whitespace, such as " \t", is skipped, and a kept name is stored
      // untrimmed. insert_or_assign lets a later rename of the same first item replace an earlier
      // one.
      const auto first = r->name.find_first_not_of(" \t\n\r\f\v");
      if (first != std::string::npos) renames.insert_or_assign(r->first_item_id, r->name);
    }
  return renames;
}

// WhatsApp: a month below the minimum joins its year.
void add_whatsapp(GroupPlan& plan, const std::map<std::string, std::vector<Entry>>& whatsapp, size_t min_size,
                  const SpecialNames& names, const Settings& settings) {
  std::map<std::string, std::vector<Entry>> buckets;
  for (const auto& [key, entries] : whatsapp) {
    // The undated bucket "" never joins a year. A month such as "2019-03" holding fewer than
    // min_size entries moves into "2019", where it may merge with other small months of that year.
    const bool to_year = !key.empty() && entries.size() < min_size;
    auto& bucket = buckets[to_year ? key.substr(0, 4) : key];
    bucket.insert(bucket.end(), entries.begin(), entries.end());
  }
  // buckets is ordered by key, so the no-date bucket comes first, then keys in text order: "2019"
  // before "2019-03".
  for (auto& [key, entries] : buckets) {
    sort_entries(entries);
    const std::string name = "WhatsApp, " + (key.empty() ? std::string(names.no_date) : key);
    plan.special.push_back(build_group(GroupKind::WhatsApp, name, name, false, entries, settings));
  }
}

// Random photos, No date, Screenshots and Deleted, each only when it holds
// an item.
void add_specials(GroupPlan& plan, Sorted& sorted, const SpecialNames& names, const Settings& settings) {
  sort_entries(sorted.random);
  sort_entries(sorted.screenshots);
  sort_entries(sorted.deleted);
  // Undated items have no time, so id alone orders them.
  std::sort(sorted.undated.begin(), sorted.undated.end(), [](const Item* a, const Item* b) { return a->id < b->id; });
  std::vector<Entry> no_date;
  no_date.reserve(sorted.undated.size());
  for (const Item* item : sorted.undated) no_date.push_back({item, DateTime{}, false});
  auto special = [&](GroupKind kind, std::string_view title, std::string_view folder, const std::vector<Entry>& list) {
    if (!list.empty())
      plan.special.push_back(build_group(kind, std::string(title), std::string(folder), false, list, settings));
  };
  special(GroupKind::Random, names.random, names.random, sorted.random);
  special(GroupKind::NoDate, names.no_date, names.no_date, no_date);
  special(GroupKind::Screenshots, names.screenshots, names.screenshots, sorted.screenshots);
  // Deleted keeps fixed English texts in every folder language.
  special(GroupKind::Deleted, "Deleted", "DELETED", sorted.deleted);
}

// Moved items land wherever their targets ended up.
void rejoin_moved(GroupPlan& plan, const MovedOnto& moved_onto, const ById& by_id, const Settings& settings) {
  if (moved_onto.empty()) return;
  auto rejoin = [&](Group& g) {
    std::vector<Entry> entries;
    bool gained = false;
    // Items moved onto any member of the group are gathered first; a group holding no target is
    // left exactly as built.
    for (const std::string& id : g.item_ids) {
      if (auto m = moved_onto.find(id); m != moved_onto.end()) {
        gained = true;
        for (const Item* moved : m->second) entries.push_back(by_id.at(moved->id).entry());
      }
    }
    if (!gained) return;
    // by_id is filled whenever a move exists, and this code runs only then, so at() finds every
    // member.
    for (const std::string& id : g.item_ids) entries.push_back(by_id.at(id).entry());
    sort_entries(entries);
    // Moving fields out of g is harmless because g is replaced at once. build_group takes neither
    // the anchor nor the parent folder, so both are copied over afterwards.
    Group rebuilt = build_group(g.kind, std::move(g.title), std::move(g.folder_name), g.renamed, entries, settings);
    rebuilt.anchor_item_id = std::move(g.anchor_item_id);
    rebuilt.parent_folder = std::move(g.parent_folder);
    g = std::move(rebuilt);
  };
  for (Group& g : plan.groups) rejoin(g);
  for (Group& g : plan.special) rejoin(g);
}

// Groups the user started, in id order, each with the items moved onto its
// first item.
void add_started(GroupPlan& plan, std::span<const Item> items, const placements::Placements& placed,
                 const MovedOnto& moved_onto, const ById& by_id,
                 const std::unordered_map<std::string, std::string>& renames, const SpecialNames& names,
                 const Settings& settings) {
  if (placed.starts.empty()) return;
  std::vector<const Item*> starters;
  for (const Item& item : items)
    if (placed.starts.contains(item.id)) starters.push_back(&item);
  // Collected by scanning items and then sorted by id, so the groups come out in id order whatever
  // order the starts set keeps.
  std::sort(starters.begin(), starters.end(), [](const Item* a, const Item* b) { return a->id < b->id; });
  for (const Item* starter : starters) {
    std::vector<Entry> entries{by_id.at(starter->id).entry()};
    if (auto m = moved_onto.find(starter->id); m != moved_onto.end())
      for (const Item* moved : m->second) entries.push_back(by_id.at(moved->id).entry());
    sort_entries(entries);
    // first and last span only the dated entries. When none is dated, the group is named without
    // dates.
    std::optional<Date> first, last;
    for (const Entry& e : entries)
      if (e.dated) {
        if (!first || e.local.date < *first) first = e.local.date;
        if (!last || *last < e.local.date) last = e.local.date;
      }
    std::optional<std::string_view> rename;
    if (auto r = renames.find(starter->id); r != renames.end()) rename = r->second;
    FolderName name;
    if (first) {
      name = folder_name_for(settings, rename, std::nullopt, GroupKind::Event, *first, *last);
    } else {
      // An undated started group takes the rename made portable, or the no-date text, as both its
      // title and its folder name.
      const std::string text = rename ? places::naming::portable_component(*rename) : std::string(names.no_date);
      name = {text, text, rename.has_value()};
    }
    Group g = build_group(GroupKind::Event, std::move(name.title), std::move(name.folder_name), name.renamed, entries,
                          settings);
    g.anchor_item_id = starter->id;
    // Only dated started groups go under a year folder, named after their first date's year.
    if (settings.year_folders && first) g.parent_folder = year_text(*first);
    plan.groups.push_back(std::move(g));
  }
}

// Folder names unique within their parent folders; specials win.
void make_names_unique(GroupPlan& plan, std::span<const std::string> reserved) {
  std::vector<Group*> all;
  all.reserve(plan.special.size() + plan.groups.size());
  for (Group& g : plan.special) all.push_back(&g);
  for (Group& g : plan.groups) all.push_back(&g);
  std::vector<std::string> paths;
  paths.reserve(all.size());
  // Names are compared as full paths, so "2019/Rome" and "2020/Rome" do not clash, but two "Rome"
  // folders under 2019 do.
  for (const Group* g : all) paths.push_back(g->parent_folder ? *g->parent_folder + "/" + g->folder_name : g->folder_name);
  const std::vector<std::string> unique = places::naming::unique_names(paths, reserved);
  for (size_t i = 0; i < all.size(); ++i) {
    Group& g = *all[i];
    std::string_view path = unique[i];
    if (g.parent_folder) {
      const std::string prefix = *g.parent_folder + "/";
      if (path.starts_with(prefix)) path.remove_prefix(prefix.size());
    }
    if (path == g.folder_name) continue;
    // A title equal to the old folder name follows the new name; a title that differs, such as a
    // user's, is kept.
    if (g.title == g.folder_name) g.title = path;
    g.folder_name = path;
  }
}

}  // namespace

GroupPlan group(std::span<const Item> items, const store::grouping_config::Settings& settings,
                std::span<const Adjustment> adjustments, const places::Places& places,
                std::span<const std::string> reserved, const hooks::QualityEvidence* evidence) {
  const size_t min_size = min_group_size(settings);
  const SpecialNames& names = special_names(settings.folder_language);
  // Placements are resolved before sorting because they decide which list, if any, each item
  // enters.
  const placements::Placements placed = placements::resolve(items, adjustments);
  Sorted sorted = sort_items(items, settings, placed);

  GroupPlan plan;
  plan.utc_offsets = std::move(sorted.utc_offsets);
  plan.preset = settings.preset;
  plan.home_setting = settings.home;
  // Read once for home and the days alike.
  const std::vector<std::optional<Position>> positions = days::positions_of(sorted.dated);
  find_home(plan, sorted.dated, positions, settings, places);

  // kept_segments appends leftovers to sorted.random, so it must run before add_specials sorts and
  // builds Random photos.
  const std::vector<Segment> kept =
      kept_segments(sorted.dated, positions, plan, settings, adjustments, min_size, sorted.random);
  const std::unordered_map<std::string, std::string> renames = renames_of(adjustments);
  std::optional<std::string> home_country;
  // home_country stays empty when there is no home or no nearest place.
  if (plan.home)
    if (auto p = places.nearest(plan.home->latitude, plan.home->longitude)) home_country = places.country_code(*p);
  const SegmentNaming naming{places, home_country, renames, settings};
  for (const Segment& s : kept) plan.groups.push_back(segment_group(sorted.dated, s, naming));

  add_whatsapp(plan, sorted.whatsapp, min_size, names, settings);
  add_specials(plan, sorted, names, settings);

  // Most plans move and start nothing, and a pass over the items is not free.
  MovedOnto moved_onto;
  // moved_onto maps each target id to the items moved onto it, in the order of items.
  if (!placed.moves.empty())
    for (const Item& item : items)
      if (auto m = placed.moves.find(item.id); m != placed.moves.end()) moved_onto[m->second].push_back(&item);
  // rejoin_moved runs before add_started, so started groups are never scanned by it and collect
  // their own moved items instead.
  rejoin_moved(plan, moved_onto, sorted.by_id, settings);
  add_started(plan, items, placed, moved_onto, sorted.by_id, renames, names, settings);

  // Groups with a start come first in start order, then by anchor. Groups without a start sit at
  // the end, and stable_sort keeps the build order among exact ties.
  std::stable_sort(plan.groups.begin(), plan.groups.end(), [](const Group& a, const Group& b) {
    if (a.start.has_value() != b.start.has_value()) return a.start.has_value();
    if (a.start && *a.start != *b.start) return *a.start < *b.start;
    return a.anchor_item_id < b.anchor_item_id;
  });
  // Runs after the sort, so the groups reach unique_names in their final order.
  make_names_unique(plan, reserved);

  // Quality results are applied only when evidence is given, and only after the names are final.
  if (evidence) hooks::installed().apply_group_quality(plan.groups, settings, evidence, adjustments);
  return plan;
}

}  // namespace grouping

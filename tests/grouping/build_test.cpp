// Building one folder: ids, counts, devices, device subfolders and names.
#include <gtest/gtest.h>

#include "grouping/build.hpp"
#include "grouping/hooks.hpp"
#include "quality/plan_hooks.hpp"

namespace {

using grouping::Date;
using grouping::DateTime;
using grouping::Entry;
using grouping::GroupKind;
using grouping::Item;
using Language = store::grouping_config::FolderLanguage;

// Tab-separated table for places::Places::parse. "C" rows give a country code and name. "P" rows
// give latitude, longitude, a city name and its country code, so the label test reads a point near
// Rome as "Rome, Italy".
constexpr std::string_view kPlaces =
    "C\tCZ\tCzechia\tEU\n"
    "C\tIT\tItaly\tEU\n"
    "P\t50.0755\t14.4378\tPrague\tCZ\t\n"
    "P\t41.9028\t12.4964\tRome\tIT\t\n";

// A function-local static, so the table is parsed once, on first use, and shared by every test
// here.
const places::Places& table() {
  static const places::Places t = places::Places::parse(kPlaces).value();
  return t;
}

// Both helpers dereference the result of from_civil unchecked, so they must only be given real
// calendar dates.
Date day(int y, unsigned m, unsigned d) { return *Date::from_civil(y, m, d); }
DateTime at(int y, unsigned m, unsigned d, unsigned h = 12) { return *DateTime::from_civil(y, m, d, h, 0, 0); }

// Every other field of Item keeps its default. The device defaults to "Other device".
Item item(std::string id, std::string device = "Other device") {
  Item i;
  i.id = std::move(id);
  i.device = std::move(device);
  return i;
}

// The id must depend on the set of ids, not their order: {"a","b"} and {"b","a"} give the same id.
// Adding or dropping any id changes it.
TEST(GroupingBuild, GroupIdHashesTheSetOfItemIds) {
  using V = std::vector<std::string>;
  EXPECT_EQ(grouping::group_id(V{"x"}), "g-14f825b2bbc32dd8");
  EXPECT_EQ(grouping::group_id(V{"a", "b"}), "g-8fb20ef63ced4145");
  EXPECT_EQ(grouping::group_id(V{"b", "a"}), "g-8fb20ef63ced4145");
  EXPECT_NE(grouping::group_id(V{"a", "b", "c"}), grouping::group_id(V{"a", "b"}));
  EXPECT_NE(grouping::group_id(V{"a"}), grouping::group_id(V{"a", "b"}));
  // The zero byte keeps "ab" apart from "a" then "b".
  EXPECT_NE(grouping::group_id(V{"ab"}), grouping::group_id(V{"a", "b"}));
}

// Four items on two devices, with u undated. The anchor and item_ids follow entry order, so v
// comes first although p1 has the earliest date. The span ignores u: 1 July to 3 July at 09:00.
TEST(GroupingBuild, CountsSpanAndDevices) {
  std::vector<Item> items{item("v", "B"), item("p1", "A"), item("p2", "A"), item("u", "A")};
  items[0].kind = grouping::MediaKind::Video;
  items[1].file_count = 2;
  items[3].file_count = 3;
  const std::vector<Entry> entries{{&items[0], at(2024, 7, 2), true},
                                   {&items[1], at(2024, 7, 1), true},
                                   {&items[2], at(2024, 7, 3, 9), true},
                                   {&items[3], DateTime{}, false}};
  // Device folders are turned off so that only the device counts are checked here.
  store::grouping_config::Settings settings;
  settings.device_folders = store::grouping_config::DeviceFolders::Never;
  const auto g = grouping::build_group(GroupKind::Random, "Random photos", "Random photos", false, entries, settings);
  // Random has a fixed id whatever items it holds.
  EXPECT_EQ(g.id, "random");
  EXPECT_EQ(g.anchor_item_id, "v");
  EXPECT_EQ(g.item_ids, (std::vector<std::string>{"v", "p1", "p2", "u"}));
  EXPECT_EQ(g.start, at(2024, 7, 1));  // the undated placeholder never counts
  EXPECT_EQ(g.end, at(2024, 7, 3, 9));
  EXPECT_EQ(g.photo_count, 3u);
  EXPECT_EQ(g.video_count, 1u);
  // The sum is 1 (v) + 2 (p1) + 1 (p2) + 3 (u) = 7, so items left at their default count one file
  // each.
  EXPECT_EQ(g.file_count, 7u);
  // Devices are sorted by item count, larger first: A has p1, p2 and u, B has only v.
  EXPECT_EQ(g.devices, (std::vector<grouping::DeviceCount>{{"A", 3}, {"B", 1}}));
  EXPECT_EQ(g.parent_folder, std::nullopt);
  EXPECT_EQ(g.quality, std::nullopt);

  const std::vector<Entry> undated{{&items[3], DateTime{}, false}};
  // With only undated entries there is neither a start nor an end.
  const auto none = grouping::build_group(GroupKind::NoDate, "No date", "No date", false, undated, settings);
  EXPECT_EQ(none.start, std::nullopt);
  EXPECT_EQ(none.end, std::nullopt);

  // Equal counts go by label.
  std::vector<Item> two{item("1", "B"), item("2", "A")};
  // Both devices count 1, so label order puts "A" before "B" even though "B" comes first in the
  // entries.
  const std::vector<Entry> e2{{&two[0], at(2024, 1, 1), true}, {&two[1], at(2024, 1, 1), true}};
  const auto g2 = grouping::build_group(GroupKind::Event, "t", "t", false, e2, settings);
  EXPECT_EQ(g2.devices, (std::vector<grouping::DeviceCount>{{"A", 1}, {"B", 1}}));
}

// Random, NoDate, Screenshots and Deleted get fixed ids. The other four kinds get the group_id of
// their item ids, here the same one the hash test expects for the single item "x".
TEST(GroupingBuild, IdsByKind) {
  std::vector<Item> items{item("x")};
  const std::vector<Entry> entries{{&items[0], at(2024, 1, 1), true}};
  const store::grouping_config::Settings settings;
  struct Case {
    GroupKind kind;
    std::string id;
  };
  for (const Case& c : {Case{GroupKind::Random, "random"}, Case{GroupKind::NoDate, "no-date"},
                        Case{GroupKind::Screenshots, "screenshots"}, Case{GroupKind::Deleted, "deleted"},
                        Case{GroupKind::WhatsApp, "g-14f825b2bbc32dd8"}, Case{GroupKind::Event, "g-14f825b2bbc32dd8"},
                        Case{GroupKind::Trip, "g-14f825b2bbc32dd8"}, Case{GroupKind::DayTrip, "g-14f825b2bbc32dd8"}})
    EXPECT_EQ(grouping::build_group(c.kind, "t", "t", false, entries, settings).id, c.id) << grouping::word(c.kind);
}

// WhenMixed makes one folder per device only when more than one device is present. Always makes
// one even for a single device, and Never makes none. WhatsApp, Random and Deleted groups get none
// under any setting.
TEST(GroupingBuild, DeviceFoldersFollowTheSettingAndAvoidReservedNames) {
  using store::grouping_config::DeviceFolders;
  std::vector<Item> mixed{item("a", "Canon EOS R5"), item("b", "iPhone 12"), item("c", "Canon EOS R5")};
  std::vector<Item> same{item("a", "iPhone 12"), item("b", "iPhone 12")};
  auto entries_of = [](const std::vector<Item>& items) {
    std::vector<Entry> out;
    for (const Item& i : items) out.push_back({&i, at(2024, 1, 1), true});
    return out;
  };
  struct Case {
    GroupKind kind;
    DeviceFolders setting;
    const std::vector<Item>* items;
    size_t folders;
  };
  const Case cases[] = {
      {GroupKind::Event, DeviceFolders::WhenMixed, &same, 0}, {GroupKind::Event, DeviceFolders::WhenMixed, &mixed, 2},
      {GroupKind::Trip, DeviceFolders::Always, &same, 1},     {GroupKind::DayTrip, DeviceFolders::Never, &mixed, 0},
      {GroupKind::WhatsApp, DeviceFolders::Always, &mixed, 0}, {GroupKind::Random, DeviceFolders::Always, &mixed, 0},
      {GroupKind::Deleted, DeviceFolders::Always, &mixed, 0},
  };
  for (const Case& c : cases) {
    store::grouping_config::Settings settings;
    settings.device_folders = c.setting;
    const auto g = grouping::build_group(c.kind, "t", "t", false, entries_of(*c.items), settings);
    EXPECT_EQ(g.device_folders.size(), c.folders) << grouping::word(c.kind);
  }
  store::grouping_config::Settings settings;
  // The default setting acts as WhenMixed. Each folder lists its item ids in entry order: Canon
  // has a and c.
  const auto g = grouping::build_group(GroupKind::Event, "t", "t", false, entries_of(mixed), settings);
  ASSERT_EQ(g.device_folders.size(), 2u);
  EXPECT_EQ(g.device_folders[0], (grouping::DeviceFolder{"Canon EOS R5", "Canon EOS R5", {"a", "c"}}));
  EXPECT_EQ(g.device_folders[1], (grouping::DeviceFolder{"iPhone 12", "iPhone 12", {"b"}}));

  // Devices named like the set-aside folders of the folder language.
  std::vector<Item> clash{item("a", "RAW"), item("b", "Misslungene Fotos"), item("c", "Bad shots")};
  // With German folder names, "RAW" clashes in both runs and becomes "RAW (2)". "Misslungene
  // Fotos" clashes only once the quality hooks are installed, and "Bad shots", the English name,
  // never does. With one item each, the folders come out in label order, not entry order.
  settings.folder_language = Language::De;
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& f : grouping::build_group(GroupKind::Event, "t", "t", false, entries_of(clash), settings)
                             .device_folders)
      out.push_back(f.folder_name);
    return out;
  };
  // Hooks are global, so the test saves the installed set and puts it back at the end. EXPECT
  // rather than ASSERT keeps that restore reachable when a check fails.
  const auto saved = grouping::hooks::installed();
  EXPECT_EQ(names(), (std::vector<std::string>{"Bad shots", "Misslungene Fotos", "RAW (2)"}));
  quality::grouping::install_hooks();
  EXPECT_EQ(names(), (std::vector<std::string>{"Bad shots", "Misslungene Fotos (2)", "RAW (2)"}));
  grouping::hooks::installed() = saved;
}

// "Summer / beach." loses its slash to a hyphen and its final period, and is marked renamed.
// DateFirst puts the first ISO date in front of the title. NameFirst appends a month range, giving
// the year once within one year and per month across years. A one-day trip shows the full day.
// German puts the day-trip word first. Without a place, the title is the ISO date range.
TEST(GroupingBuild, TitlesAndFolderNames) {
  using store::grouping_config::FolderNames;
  struct Case {
    Language language;
    FolderNames layout;
    std::optional<std::string_view> rename;
    std::optional<std::string_view> trip;
    GroupKind kind;
    Date first, last;
    std::string title, folder;
    bool renamed;
  };
  const Date jul1 = day(2024, 7, 1), jul14 = day(2024, 7, 14), aug2 = day(2024, 8, 2), jan2 = day(2025, 1, 2);
  const Case cases[] = {
      {Language::En, FolderNames::DateFirst, "Summer / beach.", "Rome", GroupKind::Trip, jul1, jul14,
       "Summer - beach", "Summer - beach", true},
      {Language::En, FolderNames::DateFirst, std::nullopt, "Rome", GroupKind::Trip, jul1, jul14, "Rome trip",
       "2024-07-01 Rome trip", false},
      {Language::En, FolderNames::NameFirst, std::nullopt, "Rome", GroupKind::Trip, jul1, aug2, "Rome trip",
       "Rome trip, Jul\u2013Aug 2024", false},
      {Language::En, FolderNames::NameFirst, std::nullopt, "Rome", GroupKind::Trip, jul1, jan2, "Rome trip",
       "Rome trip, Jul 2024\u2013Jan 2025", false},
      {Language::En, FolderNames::NameFirst, std::nullopt, "Rome", GroupKind::DayTrip, jul1, jul1, "Rome day trip",
       "Rome day trip, 1 Jul 2024", false},
      {Language::De, FolderNames::DateFirst, std::nullopt, "Rom", GroupKind::DayTrip, jul1, jul1,
       "Tagesausflug \u2013 Rom", "2024-07-01 Tagesausflug \u2013 Rom", false},
      {Language::En, FolderNames::DateFirst, std::nullopt, std::nullopt, GroupKind::Event, jul1, jul14,
       "2024-07-01 to 2024-07-14", "2024-07-01 to 2024-07-14", false},
      {Language::En, FolderNames::NameFirst, std::nullopt, std::nullopt, GroupKind::Event, jul1, jul14,
       "2024-07-01 to 2024-07-14", "1 Jul 2024 to 14 Jul 2024", false},
      {Language::Fr, FolderNames::NameFirst, std::nullopt, std::nullopt, GroupKind::Trip, jul1, jul1, "2024-07-01",
       "1 juil 2024", false},
  };
  for (const Case& c : cases) {
    store::grouping_config::Settings settings;
    settings.folder_language = c.language;
    settings.folder_names = c.layout;
    const auto n = grouping::folder_name_for(settings, c.rename, c.trip, c.kind, c.first, c.last);
    EXPECT_EQ(n.title, c.title) << c.folder;
    EXPECT_EQ(n.folder_name, c.folder);
    EXPECT_EQ(n.renamed, c.renamed) << c.folder;
  }
}

// The nearest listed city is named with its country in English. A point far from both cities gets
// no label.
TEST(GroupingBuild, PlaceLabelIsEnglishAndWithinReach) {
  EXPECT_EQ(grouping::place_label(table(), 41.91, 12.5), "Rome, Italy");
  EXPECT_EQ(grouping::place_label(table(), 50.08, 14.43), "Prague, Czechia");
  EXPECT_EQ(grouping::place_label(table(), 60.0, 30.0), std::nullopt);
}

// Ranges are half-open {begin, end, flag}: {0,3} holds r1 to r3. With the flag set, the span Dec
// 31 to Jan 2 gives a Trip and a single day gives a DayTrip. Without the flag the segment is an
// Event.
TEST(GroupingBuild, SegmentGroups) {
  // Two days in Rome, then a day in Prague without a place, then an event.
  std::vector<Item> items{item("r1"), item("r2"), item("r3"), item("p1"), item("p2"), item("e1"), item("e2")};
  // Only the three Rome items carry place 1, which the trip below names as Italy. The Prague items
  // carry none.
  for (size_t i : {0u, 1u, 2u}) items[i].place = 1;
  std::vector<Entry> dated{{&items[0], at(2023, 12, 31, 10), true}, {&items[1], at(2023, 12, 31, 18), true},
                           {&items[2], at(2024, 1, 2, 9), true},    {&items[3], at(2024, 1, 5, 9), true},
                           {&items[4], at(2024, 1, 5, 19), true},   {&items[5], at(2024, 2, 1, 9), true},
                           {&items[6], at(2024, 2, 1, 10), true}};
  store::grouping_config::Settings settings;
  settings.year_folders = true;
  // Renames are keyed by item id and only count for a segment's first item. r2 is never first, so
  // that rename is ignored, while e1 starts the event.
  const std::unordered_map<std::string, std::string> renames{{"e1", "Party"}, {"r2", "not a first item"}};
  const grouping::SegmentNaming naming{table(), std::string_view("CZ"), renames, settings};

  const auto trip = grouping::segment_group(dated, {0, 3, true}, naming);
  EXPECT_EQ(trip.kind, GroupKind::Trip);
  // Away from the home country a trip is named by the country it went to.
  EXPECT_EQ(trip.title, "Italy trip");
  EXPECT_EQ(trip.folder_name, "2023-12-31 Italy trip");
  // The parent is the year of the first date, 2023, even though the trip ends in 2024.
  EXPECT_EQ(trip.parent_folder, "2023");  // the year of its first date
  EXPECT_EQ(trip.item_ids, (std::vector<std::string>{"r1", "r2", "r3"}));

  // No entry with a place: named by its dates, still a day trip.
  const auto day_trip = grouping::segment_group(dated, {3, 5, true}, naming);
  // A single day, so DayTrip rather than Trip. With no place, it is named by the date alone.
  EXPECT_EQ(day_trip.kind, GroupKind::DayTrip);
  EXPECT_EQ(day_trip.title, "2024-01-05");
  EXPECT_EQ(day_trip.folder_name, "2024-01-05");

  const auto event = grouping::segment_group(dated, {5, 7, false}, naming);
  EXPECT_EQ(event.kind, GroupKind::Event);
  EXPECT_EQ(event.title, "Party");
  EXPECT_TRUE(event.renamed);
  EXPECT_EQ(event.parent_folder, "2024");

  // The test relies on naming, built earlier, seeing this change to settings, and then expects no
  // year folder.
  settings.year_folders = false;
  EXPECT_EQ(grouping::segment_group(dated, {5, 7, false}, naming).parent_folder, std::nullopt);
}

// An empty range and an empty entry list are treated as programming errors. They abort with these
// messages rather than returning a group.
TEST(GroupingBuildDeathTest, EmptyInputsAreProgrammingErrors) {
  std::vector<Item> items{item("x")};
  const std::vector<Entry> dated{{&items[0], at(2024, 1, 1), true}};
  const store::grouping_config::Settings settings;
  const std::unordered_map<std::string, std::string> renames;
  const grouping::SegmentNaming naming{table(), std::nullopt, renames, settings};
  EXPECT_DEATH((void)grouping::segment_group(dated, {1, 1, false}, naming), "segments are never empty");
  EXPECT_DEATH((void)grouping::build_group(GroupKind::Event, "t", "t", false, {}, settings), "at least one entry");
}

}  // namespace

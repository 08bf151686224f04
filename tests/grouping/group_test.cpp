// Plan assembly: special folders, the minimum size, edits replayed and
// unique folder names.
#include <gtest/gtest.h>

#include "grouping/group.hpp"
#include "grouping/hooks.hpp"

namespace {

using grouping::CaptureTime;
using grouping::DateTime;
using grouping::Group;
using grouping::GroupKind;
using grouping::GroupPlan;
using grouping::Item;
using store::grouping_config::Settings;
namespace adj = grouping::adjustment;

// One default-built Places, created once and shared by every plan built here.
const places::Places& no_places() {
  static const places::Places t;
  return t;
}

// from_civil's result is dereferenced, so only valid dates may be passed; seconds are zero.
DateTime at(int y, unsigned m, unsigned d, unsigned h = 12, unsigned mi = 0) {
  return *DateTime::from_civil(y, m, d, h, mi, 0);
}

// Every item gets path id + ".jpg" and one device. Without a time, time stays unset and the item
// is undated.
Item item(std::string id, std::optional<DateTime> local) {
  Item i;
  i.id = std::move(id);
  i.path = i.id + ".jpg";
  i.device = "Canon EOS R5";
  if (local) i.time = CaptureTime::local(*local);
  return i;
}

// `n` photos an hour apart from `start`, ids prefix-0 ... (one event).
void burst(std::vector<Item>& items, const std::string& prefix, DateTime start, size_t n) {
  for (size_t k = 0; k < n; ++k) items.push_back(item(prefix + "-" + std::to_string(k), start.plus_minutes(60 * k)));
}

GroupPlan plan_of(const std::vector<Item>& items, const Settings& settings,
                  const std::vector<grouping::Adjustment>& edits = {}, const std::vector<std::string>& reserved = {}) {
  return grouping::group(items, settings, edits, no_places(), reserved);
}

std::vector<std::string> names(const std::vector<Group>& groups) {
  std::vector<std::string> out;
  for (const Group& g : groups) out.push_back(g.parent_folder ? *g.parent_folder + "/" + g.folder_name : g.folder_name);
  return out;
}

// Returns the first special group of that kind, or nullptr when there is none.
const Group* special(const GroupPlan& plan, GroupKind kind) {
  for (const Group& g : plan.special)
    if (g.kind == kind) return &g;
  return nullptr;
}

// The plan keeps the offset each UTC time was shifted by, whatever lent it:
// the offset recorded by the same device's photos, or, for a device that
// lent none, the rule for such devices. Either way the time plus that offset
// is where the grouping placed the item. Local times are kept out.
TEST(GroupingPlan, KeepsTheOffsetEachUtcTimeWasShiftedBy) {
  std::vector<Item> items;
  for (unsigned k = 0; k < 3; ++k) {
    Item photo = item("p" + std::to_string(k), std::nullopt);
    photo.device = "iPhone 13";
    // Photos carry local times with an offset of 540 minutes. The clip is UTC 23:30 on the 9th, so
    // 540 minutes later it lands at 08:30 on the 10th, between p0 and p1.
    photo.time = CaptureTime::local(at(2024, 3, 10, 8 + k), 540);
    items.push_back(photo);
  }
  Item clip = item("v-phone", std::nullopt);
  clip.device = "iPhone 13";
  clip.time = CaptureTime::utc(at(2024, 3, 9, 23, 30));
  items.push_back(clip);
  // This device has only UTC times, so fallback_utc_offset_minutes, -300, is the offset that
  // shifts them.
  for (unsigned k = 0; k < 3; ++k) {
    Item alone = item("w" + std::to_string(k), std::nullopt);
    alone.device = "GoPro";
    alone.time = CaptureTime::utc(at(2023, 6, 1, 9 + k));
    items.push_back(alone);
  }
  Settings settings;
  settings.fallback_utc_offset_minutes = -300;
  const GroupPlan plan = plan_of(items, settings);

  // Four entries: the one clip and the three UTC items of the other device. Items with local times
  // add none.
  EXPECT_EQ(plan.utc_offsets.size(), 4u);
  EXPECT_EQ(plan.utc_offsets.at("v-phone"), 540);
  size_t checked = 0;
  // Only groups whose first item was shifted are checked. The phone's group starts with p0 at
  // 08:00, before the clip, so it is skipped.
  for (const Group& g : plan.groups) {
    const auto first = plan.utc_offsets.find(g.item_ids.front());
    if (first == plan.utc_offsets.end()) continue;
    ++checked;
    const Item& shifted =
        *std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.id == first->first; });
    EXPECT_EQ(shifted.time->time.plus_minutes(first->second), g.start) << g.title;
  }
  EXPECT_EQ(checked, 1u) << "the clips of the device that lent nothing make a group of their own";
  EXPECT_FALSE(plan.utc_offsets.contains("p0"));
}

// min_group_size keeps the stored value between 2 and 10: 0 and 1 become 2, and 50 becomes 10.
TEST(GroupingPlan, MinimumGroupSizeIsClamped) {
  for (auto [stored, used] : std::initializer_list<std::pair<uint64_t, size_t>>{
           {0, 2}, {1, 2}, {2, 2}, {5, 5}, {10, 10}, {50, 10}}) {
    Settings s;
    s.min_group_size = stored;
    EXPECT_EQ(grouping::min_group_size(s), used) << stored;
  }
}

// With nothing to group, the body still holds every key, with the default preset and the automatic
// home setting written back.
TEST(GroupingPlan, AnEmptyInputGivesAnEmptyPlan) {
  Settings s;
  s.home = store::grouping_config::HomeSetting::automatic();
  auto plan = plan_of({}, s);
  EXPECT_EQ(grouping::response_body(std::move(plan)),
            R"({"preset":"balanced","home":null,"homeSetting":{"mode":"automatic"},"homeCandidates":[],"groups":[],)"
            R"("special":[],"hasAdjustments":false,"canUndoEdit":false,"canRedoEdit":false})");
}

// a-1 is both an app item and a screenshot. The app's folder wins when enabled, the screenshot
// folder takes it otherwise, and with both off it stays in the time group. A minimum of 2 lets the
// two items left still form a group.
TEST(GroupingPlan, WhatsappAndScreenshotItemsGoWhereTheSettingsSay) {
  struct Case {
    bool whatsapp_folder, screenshots_folder;
    std::optional<GroupKind> kind;  // none: grouped by time
  };
  for (const Case& c : {Case{true, true, GroupKind::WhatsApp}, Case{true, false, GroupKind::WhatsApp},
                        Case{false, true, GroupKind::Screenshots}, Case{false, false, std::nullopt}}) {
    std::vector<Item> items;
    burst(items, "a", at(2024, 5, 1), 3);
    items[1].origin = grouping::MediaOrigin::WhatsApp;
    items[1].screenshot = true;
    Settings s;
    s.whatsapp_folder = c.whatsapp_folder;
    s.screenshots_folder = c.screenshots_folder;
    s.min_group_size = 2;
    const GroupPlan plan = plan_of(items, s);
    if (c.kind) {
      ASSERT_EQ(plan.special.size(), 1u);
      EXPECT_EQ(plan.special[0].kind, *c.kind);
      EXPECT_EQ(plan.special[0].item_ids, std::vector<std::string>{"a-1"});
      ASSERT_EQ(plan.groups.size(), 1u);
      EXPECT_EQ(plan.groups[0].item_ids, (std::vector<std::string>{"a-0", "a-2"}));
    } else {
      EXPECT_TRUE(plan.special.empty());
      ASSERT_EQ(plan.groups.size(), 1u);
      EXPECT_EQ(plan.groups[0].item_ids.size(), 3u);
    }
  }
}

// Under the default minimum of 3, short's two items fall below it. The edit naming an id that no
// item has changes nothing.
TEST(GroupingPlan, ShortSegmentsEndInRandomPhotos) {
  std::vector<Item> items;
  burst(items, "keep", at(2024, 5, 1), 3);   // exactly the minimum
  burst(items, "short", at(2024, 6, 1), 2);  // one fewer
  burst(items, "late", at(2024, 7, 1), 3);
  Settings s;  // minimum 3
  const GroupPlan plan =
      plan_of(items, s, {{adj::SendToRandom{"late-1"}}, {adj::SendToRandom{"nobody"}}});
  ASSERT_EQ(plan.groups.size(), 1u);
  EXPECT_EQ(plan.groups[0].item_ids, (std::vector<std::string>{"keep-0", "keep-1", "keep-2"}));
  const Group* random = special(plan, GroupKind::Random);
  ASSERT_TRUE(random);
  EXPECT_EQ(random->id, "random");
  EXPECT_EQ(random->title, "Random photos");
  // The short segment and the sent item, by time; late-0 and late-2 are
  // left as a segment of two and follow.
  EXPECT_EQ(random->item_ids, (std::vector<std::string>{"short-0", "short-1", "late-0", "late-1", "late-2"}));
}

// Months under the minimum of 3 merge into their year. January has two and March one, so those
// three join "WhatsApp, 2019", while February's five keep a month folder. The undated item gets
// its own folder, listed first.
TEST(GroupingPlan, WhatsappMonthsBelowTheMinimumJoinTheirYear) {
  std::vector<Item> items;
  auto wa = [&](std::string id, std::optional<DateTime> t) {
    items.push_back(item(std::move(id), t));
    items.back().origin = grouping::MediaOrigin::WhatsApp;
  };
  wa("jan-1", at(2019, 1, 5));
  wa("jan-2", at(2019, 1, 6));
  for (unsigned d = 1; d <= 5; ++d) wa("feb-" + std::to_string(d), at(2019, 2, d));
  wa("mar-1", at(2019, 3, 1));
  wa("undated", std::nullopt);
  Settings s;
  const GroupPlan plan = plan_of(items, s);
  EXPECT_EQ(names(plan.special),
            (std::vector<std::string>{"WhatsApp, No date", "WhatsApp, 2019", "WhatsApp, 2019-02"}));
  EXPECT_EQ(plan.special[0].item_ids, std::vector<std::string>{"undated"});
  EXPECT_EQ(plan.special[1].item_ids, (std::vector<std::string>{"jan-1", "jan-2", "mar-1"}));
  EXPECT_EQ(plan.special[2].item_ids.size(), 5u);
  // Each of these folders is titled by its folder name and has a generated id starting "g-".
  for (const Group& g : plan.special) {
    EXPECT_EQ(g.kind, GroupKind::WhatsApp);
    EXPECT_EQ(g.title, g.folder_name);
    EXPECT_TRUE(g.id.starts_with("g-"));
  }
}

// Special folders come as Random, No date, Screenshots, Deleted. odd is alone in its time and goes
// to Random, u0 and u1 have no date, shot is a screenshot, and gone is sent to Deleted. The
// Deleted folder name is the same in every language.
TEST(GroupingPlan, SpecialFolderNamesInTheFolderLanguage) {
  std::vector<Item> items{item("u1", std::nullopt), item("u0", std::nullopt), item("gone", at(2024, 1, 1)),
                          item("shot", at(2024, 1, 2)), item("odd", at(2024, 3, 1))};
  items[3].screenshot = true;
  using Language = store::grouping_config::FolderLanguage;
  struct Case {
    Language language;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {Language::En, {"Random photos", "No date", "Screenshots", "DELETED"}},
      {Language::De, {"Verschiedene Fotos", "Ohne Datum", "Bildschirmfotos", "DELETED"}},
      {Language::Fr, {"Photos diverses", "Sans date", "Captures d\u2019\u00e9cran", "DELETED"}},
      {Language::Pl, {"Różne zdjęcia", "Bez daty", "Zrzuty ekranu", "DELETED"}},
  };
  for (const Case& c : cases) {
    Settings s;
    s.folder_language = c.language;
    const GroupPlan plan = plan_of(items, s, {{adj::SendToDeleted{"gone"}}});
    EXPECT_EQ(names(plan.special), c.names);
    ASSERT_EQ(plan.special.size(), 4u);
    EXPECT_EQ(plan.special[1].id, "no-date");
    EXPECT_EQ(plan.special[1].title, c.names[1]);
    // Undated ids come out sorted, though u1 was added first.
    EXPECT_EQ(plan.special[1].item_ids, (std::vector<std::string>{"u0", "u1"}));
    EXPECT_EQ(plan.special[3].title, "Deleted");
    EXPECT_EQ(plan.special[3].id, "deleted");
  }
}

// The moves chain: a goes to b and b to c-1, so both end in c's group. x moves onto short-0, whose
// segment was too short, so x joins Random photos and no No date folder is left.
TEST(GroupingPlan, MovedItemsJoinWhereTheirTargetsEndedUp) {
  std::vector<Item> items;
  burst(items, "c", at(2024, 5, 1), 3);
  burst(items, "short", at(2024, 6, 1), 1);
  items.push_back(item("a", at(2024, 8, 1)));
  items.push_back(item("b", at(2024, 9, 1)));
  items.push_back(item("x", std::nullopt));
  Settings s;
  s.year_folders = true;
  const GroupPlan before = plan_of(items, s, {{adj::Rename{"c-0", "Spring"}}});
  const GroupPlan plan = plan_of(items, s,
                                 {{adj::Rename{"c-0", "Spring"}},
                                  {adj::MoveToGroup{"a", "b"}},
                                  {adj::MoveToGroup{"b", "c-1"}},
                                  {adj::MoveToGroup{"x", "short-0"}}});
  ASSERT_EQ(plan.groups.size(), 1u);
  const Group& g = plan.groups[0];
  EXPECT_EQ(g.item_ids, (std::vector<std::string>{"c-0", "c-1", "c-2", "a", "b"}));
  // Membership changed, so the id differs from the plan without moves. The anchor stays c-0, and
  // the rename keyed by c-0 still applies.
  EXPECT_NE(g.id, before.groups[0].id);
  EXPECT_EQ(g.anchor_item_id, before.groups[0].anchor_item_id);
  EXPECT_EQ(g.title, "Spring");
  EXPECT_EQ(g.folder_name, "Spring");
  EXPECT_EQ(g.parent_folder, "2024");
  // end follows the latest member, b on 2024-09-01.
  EXPECT_EQ(g.end, at(2024, 9, 1));
  // Moved onto an item whose segment was too short: Random photos, with the
  // undated item first.
  const Group* random = special(plan, GroupKind::Random);
  ASSERT_TRUE(random);
  EXPECT_EQ(random->id, "random");
  EXPECT_EQ(random->title, "Random photos");
  EXPECT_EQ(random->item_ids, (std::vector<std::string>{"x", "short-0"}));
  EXPECT_EQ(special(plan, GroupKind::NoDate), nullptr);
}

// StartGroup makes a group even from one item, below the minimum, and MoveToGroup then adds to it.
// u1 starts an undated group that becomes "No date (2)" because the special No date folder,
// holding u3, already has that name. The rename of u2 is trimmed and its question mark becomes a
// dash.
TEST(GroupingPlan, GroupsStartedByTheUser) {
  std::vector<Item> items;
  burst(items, "e", at(2024, 5, 1), 3);
  items.push_back(item("s1", at(2024, 4, 1)));
  items.push_back(item("s1-moved", at(2024, 4, 3)));
  items.push_back(item("u1", std::nullopt));
  items.push_back(item("u2", std::nullopt));
  items.push_back(item("u3", std::nullopt));
  Settings s;
  s.year_folders = true;
  const GroupPlan plan = plan_of(items, s,
                                 {{adj::StartGroup{"s1"}},
                                  {adj::MoveToGroup{"s1-moved", "s1"}},
                                  {adj::StartGroup{"u1"}},
                                  {adj::StartGroup{"u2"}},
                                  {adj::Rename{"u2", "  Summer?  "}},
                                  {adj::Rename{"s1", "   "}}});
  ASSERT_EQ(plan.groups.size(), 4u);
  // Dated groups by start, then the undated ones by anchor id.
  EXPECT_EQ(names(plan.groups), (std::vector<std::string>{"2024/2024-04-01 to 2024-04-03",
                                                          "2024/2024-05-01", "No date (2)", "Summer-"}));
  EXPECT_EQ(plan.groups[0].anchor_item_id, "s1");
  EXPECT_EQ(plan.groups[0].item_ids, (std::vector<std::string>{"s1", "s1-moved"}));
  EXPECT_FALSE(plan.groups[0].renamed);  // a blank rename is ignored
  EXPECT_EQ(plan.groups[2].title, "No date (2)");  // the special No date folder came first
  EXPECT_EQ(plan.groups[2].parent_folder, std::nullopt);
  EXPECT_EQ(plan.groups[2].start, std::nullopt);
  EXPECT_FALSE(plan.groups[2].renamed);
  EXPECT_TRUE(plan.groups[3].renamed);
  EXPECT_EQ(plan.groups[3].title, "Summer-");
  EXPECT_EQ(names(plan.special), std::vector<std::string>{"No date"});
  EXPECT_EQ(plan.special[0].item_ids, std::vector<std::string>{"u3"});
}

// The 4-hour gap splits the morning and evening bursts of 2024-05-01 into two events with one
// name, so the later takes " (2)". d collides with the reserved "2022/1 May 2022". c's rename to
// "1 May 2024" lives under 2023, where nothing clashes. r goes to Random photos and makes no
// group.
TEST(GroupingPlan, FolderNamesAreUniqueWithinTheirParentFolder) {
  std::vector<Item> items;
  burst(items, "a", at(2024, 5, 1, 8), 3);
  burst(items, "b", at(2024, 5, 1, 20), 3);  // the same date, another event
  burst(items, "c", at(2023, 5, 1, 8), 3);
  burst(items, "d", at(2022, 5, 1, 8), 3);
  items.push_back(item("r", at(2021, 1, 1)));
  Settings s;
  s.year_folders = true;
  s.folder_names = store::grouping_config::FolderNames::NameFirst;
  s.event_gap_hours = {4, 4, 4};
  const GroupPlan plan = plan_of(items, s, {{adj::Rename{"c-0", "1 May 2024"}}, {adj::SendToRandom{"r"}}},
                                 {"2022/1 May 2022", "DUPLICATES"});
  EXPECT_EQ(names(plan.groups), (std::vector<std::string>{"2022/1 May 2022 (2)", "2023/1 May 2024",
                                                          "2024/1 May 2024", "2024/1 May 2024 (2)"}));
  // A title that differed from the folder name stays; one that equalled it follows.
  EXPECT_EQ(plan.groups[0].title, "2022-05-01");
  EXPECT_EQ(plan.groups[3].title, "2024-05-01");

  // A rename that collides with a special folder by collision key.
  s.year_folders = false;
  s.folder_names = store::grouping_config::FolderNames::DateFirst;
  // The rename matches the special "Random photos" ignoring case, so the group takes " (2)" and
  // its title follows. Groups run d, c, a, b by start, so a-0 is third.
  const GroupPlan renamed =
      plan_of(items, s, {{adj::Rename{"a-0", "random PHOTOS"}}, {adj::SendToRandom{"r"}}}, {"duplicates"});
  EXPECT_EQ(names(renamed.special), std::vector<std::string>{"Random photos"});
  ASSERT_EQ(renamed.groups.size(), 4u);
  EXPECT_EQ(renamed.groups[2].anchor_item_id, "a-0");
  EXPECT_EQ(renamed.groups[2].folder_name, "random PHOTOS (2)");
  EXPECT_EQ(renamed.groups[2].title, "random PHOTOS (2)");
}

// apply_group_quality is replaced by a hook that records the groups it sees and stores the edit
// count as their quality. The saved hooks are put back right after the second plan.
TEST(GroupingPlan, QualityResultsOnlyWithEvidenceAndOnlyOnOrdinaryGroups) {
  std::vector<Item> items;
  burst(items, "a", at(2024, 5, 1), 3);
  items.push_back(item("u", std::nullopt));
  const auto saved = grouping::hooks::installed();
  std::vector<std::string> seen;
  grouping::hooks::installed().apply_group_quality = [&](std::span<Group> groups, const Settings&,
                                                         const grouping::hooks::QualityEvidence*,
                                                         std::span<const grouping::Adjustment> edits) {
    for (Group& g : groups) {
      seen.push_back(g.id);
      g.quality = common::json::Value(static_cast<int64_t>(edits.size()));
    }
  };
  // Without evidence the hook is not called, and quality stays unset.
  const GroupPlan without = plan_of(items, Settings{});
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(without.groups[0].quality, std::nullopt);

  // The evidence is the quality review's own record, opaque here.
  struct Evidence : grouping::hooks::QualityEvidence {};
  Evidence evidence_record;
  const Evidence* evidence = &evidence_record;
  const std::vector<grouping::Adjustment> edits{{adj::KeepPhoto{"a-0"}}};
  // With evidence the hook sees only the ordinary group. The undated u sits in a special folder
  // and gets no quality.
  const GroupPlan with = grouping::group(items, Settings{}, edits, no_places(), {}, evidence);
  grouping::hooks::installed() = saved;
  EXPECT_EQ(seen, std::vector<std::string>{with.groups[0].id});
  EXPECT_EQ(with.groups[0].quality, common::json::Value(int64_t{1}));
  EXPECT_EQ(with.special[0].quality, std::nullopt);
}

}  // namespace

// A phone's videos carry no make or model and are labelled "Other device":
// beside one named device they go with its photos, beside two or more they
// keep a folder of their own, and "always" and "never" do as they say.
TEST(GroupingPlan, ItemsWithoutADeviceDoNotMakeAGroupMixed) {
  using store::grouping_config::DeviceFolders;
  std::vector<Item> items;
  // Photos get a local time and videos a UTC time from the same clock values; videos carry the
  // "Other device" label.
  const auto add = [&](std::string id, std::string device, DateTime time, bool video) {
    Item i = item(std::move(id), std::nullopt);
    i.device = std::move(device);
    i.kind = video ? grouping::MediaKind::Video : grouping::MediaKind::Photo;
    i.time = video ? CaptureTime::utc(time) : CaptureTime::local(time);
    items.push_back(std::move(i));
  };
  // One phone with two of its videos, on a Sunday at home.
  add("one-p0", "Xiaomi Mi A3", at(2024, 3, 3, 10), false);
  add("one-v0", "Other device", at(2024, 3, 3, 10, 30), true);
  add("one-p1", "Xiaomi Mi A3", at(2024, 3, 3, 11), false);
  add("one-v1", "Other device", at(2024, 3, 3, 11, 30), true);
  add("one-p2", "Xiaomi Mi A3", at(2024, 3, 3, 12), false);
  // The phone and a camera, with one video that neither can claim.
  add("two-p0", "Xiaomi Mi A3", at(2024, 5, 5, 10), false);
  add("two-c0", "Canon EOS R6", at(2024, 5, 5, 10, 15), false);
  add("two-v0", "Other device", at(2024, 5, 5, 10, 30), true);
  add("two-p1", "Xiaomi Mi A3", at(2024, 5, 5, 11), false);
  add("two-c1", "Canon EOS R6", at(2024, 5, 5, 11, 15), false);
  // Videos alone.
  add("none-v0", "Other device", at(2024, 7, 7, 10), true);
  add("none-v1", "Other device", at(2024, 7, 7, 11), true);
  add("none-v2", "Other device", at(2024, 7, 7, 12), true);

  // Each group's device folders as "label: ids | label: ids", "" for none.
  const auto folders = [](const Group& g) {
    std::string out;
    for (const auto& f : g.device_folders) {
      out += (out.empty() ? "" : " | ") + f.label + ":";
      for (const auto& id : f.item_ids) out += " " + id;
    }
    return out;
  };
  struct Case {
    DeviceFolders setting;
    const char* one;
    const char* two;
    const char* none;
  };
  // WhenMixed makes folders only where two or more named devices meet. Always makes them for every
  // group, even one of videos alone. Never makes none. Where folders are made, "Other device"
  // comes last here.
  const Case cases[] = {
      {DeviceFolders::WhenMixed, "", "Canon EOS R6: two-c0 two-c1 | Xiaomi Mi A3: two-p0 two-p1 | Other device: two-v0",
       ""},
      {DeviceFolders::Always, "Xiaomi Mi A3: one-p0 one-p1 one-p2 | Other device: one-v0 one-v1",
       "Canon EOS R6: two-c0 two-c1 | Xiaomi Mi A3: two-p0 two-p1 | Other device: two-v0",
       "Other device: none-v0 none-v1 none-v2"},
      {DeviceFolders::Never, "", "", ""},
  };
  for (const Case& c : cases) {
    Settings s;
    s.device_folders = c.setting;
    const GroupPlan plan = plan_of(items, s);
    // write_word names the setting in failure messages.
    ASSERT_EQ(plan.groups.size(), 3u) << store::grouping_config::write_word(c.setting);
    // Group one lists the videos between the photos by their clock times.
    EXPECT_EQ(plan.groups[0].item_ids, (std::vector<std::string>{"one-p0", "one-v0", "one-p1", "one-v1", "one-p2"}));
    EXPECT_EQ(plan.groups[1].item_ids.size(), 5u);
    EXPECT_EQ(plan.groups[2].item_ids.size(), 3u);
    EXPECT_EQ(folders(plan.groups[0]), c.one) << store::grouping_config::write_word(c.setting);
    EXPECT_EQ(folders(plan.groups[1]), c.two) << store::grouping_config::write_word(c.setting);
    EXPECT_EQ(folders(plan.groups[2]), c.none) << store::grouping_config::write_word(c.setting);
  }
}

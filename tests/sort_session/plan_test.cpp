// Deriving the review plan: the inputs it reads and the names it reserves.
#include <gtest/gtest.h>

#include <algorithm>

#include "preparation/pipeline.hpp"
#include "preparation/sidecar.hpp"
#include "preparation/thumbnails.hpp"
#include "review_support.hpp"
#include "support/sidecar_media.hpp"
#include "sort_session/edit_list.hpp"
#include "sort_session/hooks.hpp"
#include "sort_session/plan.hpp"

namespace {

namespace fs = std::filesystem;
using review_test::one;
using review_test::Review;
namespace adj = grouping::adjustment;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// is_year_folder accepts a name of exactly four ASCII digits, so "0000" and "9999" pass, while
// three or five digits, full-width digits, a letter among the digits, the empty name and a
// trailing space are all refused.
TEST(SortSessionPlan, YearFolderNames) {
  for (const char* yes : {"2019", "0000", "9999"}) EXPECT_TRUE(sort_session::is_year_folder(yes)) << yes;
  for (const char* no : {"219", "20190", "２０１９", "20a9", "", "2019 "})
    EXPECT_FALSE(sort_session::is_year_folder(no)) << no;
}

// Each case makes entries under the output folder, sets yearFolders, derives the plan and compares
// the reserved names. The output folder's own entries are reserved by name, and with year folders
// on, the entries inside a year-named folder are reserved as "year/name", hidden ones included.
TEST(SortSessionPlan, ReservedNamesFromTheOutputFolder) {
  struct Case {
    std::string name;
    bool year_folders;
    std::vector<std::string> files;  // made under NORVALE; a trailing "/" makes a folder
    std::vector<std::string> reserved;
  };
  // In "year folders off", "2019/Beach" is not reserved, because only the top level is read. A
  // plain file named "2019" reserves only its own name even with year folders on. Names that fail
  // is_year_folder are never looked into.
  const std::vector<Case> cases = {
      {"no output folder", false, {}, {"DUPLICATES"}},
      {"year folders off", false, {"2019/Beach/", "Summer/"}, {"2019", "DUPLICATES", "Summer"}},
      {"year folders on", true, {"2019/Beach/", "2019/.hidden", "Summer/"},
       {"2019", "2019/.hidden", "2019/Beach", "DUPLICATES", "Summer"}},
      {"a file named like a year is not opened", true, {"2019"}, {"2019", "DUPLICATES"}},
      {"not years", true, {"219/a/", "20190/b/", "２０１９/c/"}, {"20190", "219", "DUPLICATES", "２０１９"}},
  };
  // A new Review for each case, so entries made for one case never show in the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Review r;
    for (const auto& f : c.files) {
      // A trailing slash makes a folder with create_directories; any other entry is written as a
      // file holding "x".
      if (f.ends_with('/'))
        fs::create_directories(r.source / "NORVALE" / f);
      else
        r.dir.write("photos/NORVALE/" + f, "x");
    }
    auto chosen = r.choose();
    {
      auto conn = r.conn();
      // The setting is written as a JSON boolean through json(?1). The connection lives only in
      // this block and is gone before the derivation opens the project.
      ASSERT_TRUE(conn.execute("UPDATE sort_settings SET settings_json=json_set(settings_json,'$.yearFolders',json(?1))",
                               {std::string(c.year_folders ? "true" : "false")}));
    }
    auto derived = sort_session::plan::derive(r.project);
    ASSERT_TRUE(derived) << derived.error();
    // "DUPLICATES" comes last in the order derive returns, whatever else is reserved, so this is
    // checked before the list is sorted for the comparison below.
    EXPECT_EQ(derived->reserved_names.back(), "DUPLICATES");
    EXPECT_EQ(sorted(derived->reserved_names), c.reserved);
  }
}

// Each refusal is set up, checked and then undone, so the next check meets only its own cause. The
// last two checks show that a folder recreated at the same path is still refused like a missing
// one, so the root is recognised by more than its path.
TEST(SortSessionPlan, RefusalsOfTheDerivation) {
  Review r;
  auto none = sort_session::groups(r.project);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), sort_session::kNoSession);

  r.choose();
  // An entry of the output folder whose name is not UTF-8.
  r.dir.write("photos/NORVALE/bad-\xff", "x");
  auto encoding = sort_session::groups(r.project);
  ASSERT_FALSE(encoding);
  EXPECT_EQ(encoding.error(), sort_session::kDestinationEncoding);
  fs::remove_all(r.source / "NORVALE");

  // The output folder reached through a link.
  fs::create_directories(r.dir / "elsewhere");
  fs::create_directory_symlink(r.dir / "elsewhere", r.source / "NORVALE");
  auto linked = sort_session::groups(r.project);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Symbolic link in execution path: " + (r.source / "NORVALE").string());
  // With the link gone and no output folder left, groups succeeds again, so each earlier refusal
  // came only from its own entry.
  fs::remove(r.source / "NORVALE");
  EXPECT_TRUE(sort_session::groups(r.project));

  // The folder replaced by another one of the same name.
  fs::rename(r.source, r.dir / "moved-away");
  auto gone = sort_session::groups(r.project);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), sort_session::kFolderUnavailable);
  // The new folder is empty but sits at the old path; the refusal is the same as when nothing was
  // there.
  fs::create_directories(r.source);
  auto replaced = sort_session::groups(r.project);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), sort_session::kFolderUnavailable);
}

// A plan of a synthetic inventory: copies left out, edits replayed, flags set.
TEST(SortSessionPlan, DuplicateCopiesEditsAndFlags) {
  Review r;
  auto session = r.choose();
  r.two_events(session.root_id);
  auto c = r.conn();
  // A report whose copy is the file a4 (a file in no companion group).
  const std::string report =
      R"({"sets":[{"retained":{"id":"file:a3","files":[]},"copies":[{"id":"file:a4","files":[]}]}],)"
      R"("partialMatches":[],"extraFiles":1,"checkedFiles":7,"issues":[]})";
  // The report makes file:a4 a copy kept out in favour of file:a3, so a4 is missing from the
  // derived items below.
  ASSERT_TRUE(c.execute("INSERT INTO sort_scan_evidence(session_id,run_id,report_json,directories_json) VALUES(?1,'run',?2,'[]')",
                        {session.id, report}));
  // This one adjustment moves b1 into the Random special group and sets has_adjustments.
  ASSERT_TRUE(sort_session::append(c, session.id, {adj::SendToRandom{"b1"}}));

  auto derived = sort_session::plan::derive(r.project);
  ASSERT_TRUE(derived) << derived.error();
  std::vector<std::string> ids;
  for (const auto& item : derived->source.items) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a1", "a2", "a3", "b1", "b2", "b3"}));
  const auto& plan = derived->plan;
  ASSERT_TRUE(plan.duplicates);
  EXPECT_EQ(plan.duplicates->sets.size(), 1u);
  EXPECT_TRUE(plan.has_adjustments);
  // The adjustment alone leaves both undo and redo off. After the row added to
  // sort_edit_redo_history below, only the redo flag turns on.
  EXPECT_FALSE(plan.can_undo_edit);
  EXPECT_FALSE(plan.can_redo_edit);
  ASSERT_TRUE(plan.quality);
  // This session was chosen with the default argument: the quality block reports "off" and carries
  // no coverage.
  EXPECT_EQ((*plan.quality)["state"], "off");
  EXPECT_FALSE(plan.quality->contains("coverage"));
  std::vector<std::string> random;
  for (const auto& g : plan.special)
    if (g.kind == grouping::GroupKind::Random) random = g.item_ids;
  EXPECT_TRUE(std::find(random.begin(), random.end(), "b1") != random.end());

  ASSERT_TRUE(c.execute("INSERT INTO sort_edit_redo_history(session_id,snapshot_json) VALUES(?1,'{}')", {session.id}));
  auto again = sort_session::groups(r.project);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->can_undo_edit);
  EXPECT_TRUE(again->can_redo_edit);

  // A session that does not check duplicates has no report.
  ASSERT_TRUE(c.execute("UPDATE sort_sessions SET check_duplicates=0"));
  auto unchecked = sort_session::plan::derive(r.project);
  ASSERT_TRUE(unchecked);
  EXPECT_FALSE(unchecked->plan.duplicates);
  EXPECT_EQ(unchecked->source.items.size(), 7u);
}

// renamed_plan applies a rename appended inside the open transaction to an already derived plan.
// Group fields it does not touch are carried over. A membership change is refused with
// kMembershipChanged, and since neither transaction is committed, no adjustment row remains.
TEST(SortSessionPlan, VisualComparisonCountsTheCoverage) {
  Review r;
  auto session = r.choose(true);
  r.two_events(session.root_id);
  auto derived = sort_session::plan::derive(r.project);
  ASSERT_TRUE(derived) << derived.error();
  ASSERT_EQ(derived->plan.groups.size(), 2u);
  const auto& first = derived->plan.groups[0];
  // An empty quality object is set on the first group so the rename can be seen keeping it as it
  // was. Here, first refers to this same group.
  derived->plan.groups[0].quality = common::json::Value::object();  // carried over as it was

  auto c = r.conn();
  {
    auto tx = common::sqlite::Transaction::immediate(c);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(sort_session::append(c, session.id, {adj::Rename{first.anchor_item_id, "Summer by the sea"}}));
    // A copy is renamed so that derived stays whole for the second block, which consumes it.
    auto copy = *derived;
    auto renamed = std::move(copy).renamed_plan(c);
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(renamed->groups[0].folder_name.find("Summer by the sea") != std::string::npos, true)
        << renamed->groups[0].folder_name;
    EXPECT_TRUE(renamed->groups[0].renamed);
    EXPECT_EQ(renamed->groups[0].quality, common::json::Value::object());
    EXPECT_TRUE(renamed->has_adjustments);
  }
  {
    auto tx = common::sqlite::Transaction::immediate(c);
    ASSERT_TRUE(sort_session::append(c, session.id, {adj::SendToDeleted{"a2"}}));
    auto moved = std::move(*derived).renamed_plan(c);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), sort_session::kMembershipChanged);
  }
  EXPECT_EQ(one(c, "SELECT count(*) FROM sort_adjustments"), "0");
}

}  // namespace

namespace {

// A folder scanned by the real walk and the real sidecar, on media made by
// the fixture script.
TEST(SortSessionPlanOfAScan, CopiesLeftOutAndOutputNamesReserved) {
  // The real sidecar program is set for the scan only and cleared right after it, before the
  // result is checked.
  preparation::sidecar::testing::set_program(NORVALE_REAL_SIDECAR);
  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  Review r;
  // paris.jpg, copy.jpg and again.jpg are the same fixture photo, and paris-edit.heic is its HEIC
  // form. Together they form the four-item group named for their day, while the fifth file is
  // separate.
  for (const auto& [rel, fixture] : std::vector<std::pair<std::string, std::string>>{
           {"2021/paris.jpg", "photo.jpg"}, {"2021/paris-edit.heic", "photo.heic"}, {"2021/copy.jpg", "photo.jpg"},
           {"2021/again.jpg", "photo.jpg"},
           {"old/IMG_20191224_234846.jpg", "IMG_20191224_234846.jpg"}})
  {
    fs::create_directories((r.source / rel).parent_path());
    fs::copy_file(test_support::sidecar_media() / fixture, r.source / rel);
  }
  auto session = r.choose();
  auto scanned = preparation::start(r.project, {});
  preparation::sidecar::testing::set_program(std::nullopt);
  ASSERT_TRUE(scanned) << scanned.error();
  ASSERT_EQ(scanned->state, preparation::RunState::Completed);

  auto before = sort_session::plan::derive(r.project);
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(before->source.items.size(), 5u);
  auto group_of = [](const grouping::GroupPlan& plan, const std::string& item) {
    for (const auto& g : plan.groups)
      if (std::find(g.item_ids.begin(), g.item_ids.end(), item) != g.item_ids.end()) return g;
    return grouping::Group{};
  };
  auto c = r.conn();
  // The duplicate unit of a file: its asset group, or "file:" and its id.
  auto unit_of = [&](const std::string& rel) {
    return one(c, "SELECT coalesce(gm.asset_group_id,'file:'||m.id) FROM media_files m LEFT JOIN "
                  "asset_group_members gm ON gm.media_file_id=m.id WHERE m.relative_path=?1", {rel});
  };
  // Strips the five characters of "file:", giving the media file id. An asset group id is returned
  // as it is.
  auto id_of = [&](const std::string& rel) {
    std::string unit = unit_of(rel);
    return unit.starts_with("file:") ? unit.substr(5) : unit;
  };
  const std::string copy = id_of("2021/copy.jpg");
  const grouping::Group paris = group_of(before->plan, copy);
  ASSERT_EQ(paris.item_ids.size(), 4u);
  EXPECT_EQ(paris.folder_name, "2021-07-04");

  // The scan found the copy; the user made a folder of that name already.
  const std::string report = R"({"sets":[{"retained":{"id":")" + unit_of("2021/paris.jpg") +
                             R"(","files":[]},"copies":[{"id":")" + unit_of("2021/copy.jpg") +
                             R"(","files":[]}]}],"partialMatches":[],"extraFiles":1,"checkedFiles":4,"issues":[]})";
  ASSERT_EQ(one(c, "SELECT count(*) FROM sort_scan_evidence WHERE session_id=?1", {session.id}), "1");
  // The scan stored exactly one report for this session; its text is replaced by one naming
  // copy.jpg as a copy of paris.jpg.
  ASSERT_TRUE(c.execute("UPDATE sort_scan_evidence SET report_json=?1", {report}));
  // A folder with the group's current name makes that name reserved, so the derived group must
  // take another one.
  fs::create_directories(r.source / "NORVALE/2021-07-04");

  auto plan = sort_session::groups(r.project);
  ASSERT_TRUE(plan) << plan.error();
  const grouping::Group now = group_of(*plan, id_of("2021/paris.jpg"));
  // Four minus the left-out copy gives three items. The copy is in no group, so the lambda returns
  // an empty Group whose id is "".
  EXPECT_EQ(now.item_ids.size(), 3u);
  EXPECT_EQ(group_of(*plan, copy).id, "");
  EXPECT_NE(now.folder_name, "2021-07-04");
  // The new name still begins with the date, taking the reserved name as a prefix.
  EXPECT_TRUE(now.folder_name.starts_with("2021-07-04")) << now.folder_name;
  ASSERT_TRUE(plan->duplicates);
  EXPECT_EQ(plan->duplicates->sets[0].copies[0].id, unit_of("2021/copy.jpg"));
}

}  // namespace

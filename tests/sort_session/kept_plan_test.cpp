// The groups and items kept for the pages of a group: they answer only while
// nothing the review is derived from changed, and after any change they are
// what a fresh derivation gives.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "grouping/hooks.hpp"
#include "quality/plan_hooks.hpp"
#include "review_support.hpp"
#include "sort_session/edit_list.hpp"
#include "sort_session/items.hpp"
#include "sort_session/kept_plan.hpp"
#include "sort_session/plan.hpp"
#include "support/time_zone.hpp"

namespace {

using review_test::Review;
namespace adj = grouping::adjustment;
namespace plan = sort_session::plan;
namespace fs = std::filesystem;

std::string text_of(const std::vector<grouping::Group>& groups, const std::vector<grouping::Group>& special,
                    const std::vector<grouping::Item>& items,
                    const std::unordered_map<std::string, int32_t>& utc_offsets) {
  common::json::Value v = common::json::Value::object();
  v["groups"] = common::json::to_value(groups);
  v["special"] = common::json::to_value(special);
  v["items"] = common::json::to_value(items);
  v["utcOffsets"] = common::json::to_value(std::map<std::string, int32_t>(utc_offsets.begin(), utc_offsets.end()));
  return common::json::write(v);
}

// What a page reads of the review, as kept or derived; the error text when
// there is none.
std::string kept(const fs::path& project) {
  auto m = plan::members(project);
  return m ? text_of((*m)->groups, (*m)->special, (*m)->items, (*m)->utc_offsets) : "error: " + m.error();
}
std::string fresh(const fs::path& project) {
  auto d = plan::derive(project, plan::Scope::Members);
  return d ? text_of(d->plan.groups, d->plan.special, d->source.items, d->plan.utc_offsets) : "error: " + d.error();
}

// Stored pixel evidence of a photo of the fixture's inventory (1000 bytes,
// time 0, fingerprint "00"), as the analyser leaves it.
std::string pixel_evidence(double sharpness, double uniformity) {
  common::json::Value e{{"state", "ready"},
                        {"analyzer", "pillow"},
                        {"analyzerVersion", "pixel-spike-5"},
                        {"width", 640},
                        {"height", 480},
                        {"sharpnessTileMax", sharpness},
                        {"uniformity", uniformity}};
  return common::json::write(e);
}

class KeptPlan : public ::testing::Test {
 protected:
  Review r;
  sort_session::Session session = r.choose(true);
  common::sqlite::Connection c = r.conn();

  // The photo checks' part of the grouping, as the program installs it.
  grouping::hooks::Hooks saved = grouping::hooks::installed();

  void SetUp() override {
    quality::grouping::install_hooks();
    r.two_events(session.root_id);
  }
  void TearDown() override { grouping::hooks::installed() = saved; }

  // The id of the group that holds the item in a fresh derivation.
  std::string group_of(const std::string& item) {
    auto d = plan::derive(r.project, plan::Scope::Members);
    EXPECT_TRUE(d);
    if (!d) return {};
    for (const auto* list : {&d->plan.groups, &d->plan.special})
      for (const auto& g : *list)
        if (std::find(g.item_ids.begin(), g.item_ids.end(), item) != g.item_ids.end()) return g.id;
    return {};
  }
};

// Each change to what the review is derived from, made the way its own
// writer makes it (another connection, the folder on disk): the kept answer
// never outlives it.
TEST_F(KeptPlan, NeverAnswersFromBeforeAChange) {
  auto sql = [&](std::string statement, std::vector<common::sqlite::Param> params = {}) {
    return [this, statement, params] { ASSERT_TRUE(c.execute(statement, params)); };
  };
  const std::string report =
      R"({"sets":[{"retained":{"id":"file:a3","files":[]},"copies":[{"id":"file:a1","files":[]}]}],)"
      R"("partialMatches":[],"extraFiles":1,"checkedFiles":8,"issues":[]})";
  struct Change {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<Change> changes{
      {"an edit",
       [&] {
         ASSERT_TRUE(sort_session::append(c, session.id, {adj::MoveToGroup{"a4", "b1"}}));
       }},
      {"an undone edit's history", sql("DELETE FROM sort_adjustments WHERE session_id=?1", {session.id})},
      {"evidence stored for a photo",
       sql("INSERT INTO photo_quality(media_file_id,size_bytes,modified_ns,quick_fingerprint,analyzer,analyzer_version,"
           "os_version,state,evidence_json) VALUES('b2',1000,0,'00','pillow','pixel-spike-5','test','ready',?1)",
           {pixel_evidence(1.0, 0.0)})},
      {"evidence rewritten in place, the file unchanged",
       sql("UPDATE photo_quality SET evidence_json=?1 WHERE media_file_id='b2'", {pixel_evidence(400.0, 0.9)})},
      {"a photo added",
       [&] {
         test_support::Inventory inventory(c);
         inventory.add(session.root_id,
                       {.id = "a5", .relative_path = "a5.jpg", .times = {{"EXIF_ORIGINAL", "2021:07:04 10:20:00"}}});
       }},
      {"a photo gone", sql("UPDATE media_files SET missing=1 WHERE id='a2'")},
      {"a capture time read again",
       sql("UPDATE capture_time_evidence SET value_utc_or_local='2021:07:04 10:30:00' WHERE media_file_id='b3'")},
      {"a duplicates report",
       sql("INSERT INTO sort_scan_evidence(session_id,run_id,report_json,directories_json) VALUES(?1,'run',?2,'[]')",
           {session.id, report})},
      {"a setting", sql("UPDATE sort_settings SET settings_json=json_set(settings_json,'$.minGroupSize',2)")},
      {"a folder made in the output folder",
       [&] {
         auto d = plan::derive(r.project, plan::Scope::Members);
         ASSERT_TRUE(d && !d->plan.groups.empty());
         fs::create_directories(r.source / "NORVALE" / d->plan.groups.front().folder_name);
       }},
      {"a folder made in a year folder",
       [&] {
         ASSERT_TRUE(
             c.execute("UPDATE sort_settings SET settings_json=json_set(settings_json,'$.yearFolders',json('true'))"));
         ASSERT_EQ(kept(r.project), fresh(r.project));
         auto d = plan::derive(r.project, plan::Scope::Members);
         ASSERT_TRUE(d && !d->plan.groups.empty());
         const auto& g = d->plan.groups.back();
         ASSERT_TRUE(g.parent_folder);
         fs::create_directories(r.source / "NORVALE" / *g.parent_folder / g.folder_name);
       }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    const std::string before = kept(r.project);
    ASSERT_EQ(before, fresh(r.project));
    // Unchanged, the second page answers from what was kept.
    ASSERT_EQ(kept(r.project), before);
    ASSERT_TRUE(plan::testing::last_answer_kept());
    change.make();
    if (HasFatalFailure()) return;
    const std::string after = fresh(r.project);
    ASSERT_NE(after, before) << "the change does not show in the review";
    EXPECT_EQ(kept(r.project), after);
    EXPECT_FALSE(plan::testing::last_answer_kept());
  }
}

// The review's own request keeps what it derived: the first page after it
// reads nothing again, and answers as it.
TEST_F(KeptPlan, TheReviewsRequestKeepsItsGroupsForThePages) {
  auto whole = sort_session::groups(r.project);
  ASSERT_TRUE(whole) << whole.error();
  const std::string a = group_of("a1");
  auto page = sort_session::group_items(r.project, a, 0, 500);
  ASSERT_TRUE(page) << page.error();
  EXPECT_TRUE(plan::testing::last_answer_kept());
  EXPECT_EQ(page->total, 4u);
  EXPECT_EQ(kept(r.project), fresh(r.project));
}

// Outside the database: the root folder gone, the project's database file
// replaced by another one (a copy from before a change) at the same place.
TEST_F(KeptPlan, ARootGoneOrAnotherDatabaseFileIsSeen) {
  const std::string before = kept(r.project);
  ASSERT_EQ(kept(r.project), before);
  ASSERT_TRUE(plan::testing::last_answer_kept());

  fs::rename(r.source, r.dir / "moved-away");
  EXPECT_EQ(kept(r.project), "error: " + std::string(sort_session::kFolderUnavailable));
  fs::rename(r.dir / "moved-away", r.source);
  EXPECT_EQ(kept(r.project), before);

  ASSERT_TRUE(c.exec("VACUUM INTO '" + (r.dir / "copy.sqlite").string() + "'"));
  test_support::Inventory(c).add(
      session.root_id, {.id = "a5", .relative_path = "a5.jpg", .times = {{"EXIF_ORIGINAL", "2021:07:04 10:20:00"}}});
  const std::string added = fresh(r.project);
  ASSERT_NE(added, before);
  ASSERT_EQ(kept(r.project), added);
  ASSERT_EQ(kept(r.project), added);
  ASSERT_TRUE(plan::testing::last_answer_kept());

  c = common::sqlite::Connection{};
  for (const char* file : {"project.sqlite", "project.sqlite-wal", "project.sqlite-shm"}) fs::remove(r.project / file);
  fs::rename(r.dir / "copy.sqlite", r.project / "project.sqlite");
  EXPECT_EQ(fresh(r.project), before);
  EXPECT_EQ(kept(r.project), before);
}

// RAW evidence is believed only for the file whose content was read: a
// review with a RAW photo checked is derived anew for every page.
TEST_F(KeptPlan, NothingIsKeptThatStandsOnAFilesContent) {
  ASSERT_EQ(kept(r.project), kept(r.project));
  ASSERT_TRUE(plan::testing::last_answer_kept());
  test_support::Inventory(c).add(session.root_id, {.id = "r1",
                                                   .relative_path = "r1.dng",
                                                   .media_kind = "RAW",
                                                   .times = {{"EXIF_ORIGINAL", "2021:07:04 10:20:00"}}});
  auto derived = plan::derive(r.project, plan::Scope::Members);
  ASSERT_TRUE(derived) << derived.error();
  EXPECT_TRUE(derived->read_files);
  const std::string first = kept(r.project);
  EXPECT_EQ(kept(r.project), first);
  EXPECT_EQ(first, fresh(r.project));
  EXPECT_FALSE(plan::testing::last_answer_kept());
}

// A UTC time with nothing to place it by takes the computer's zone: a zone
// changed in this process is a change of the review.
TEST(KeptPlanZone, AnotherTimeZoneIsSeen) {
  test_support::ScopedTimeZone utc("UTC0");
  Review r;
  auto session = r.choose(true);
  {
    auto c = r.conn();
    test_support::Inventory inventory(c);
    inventory.add(session.root_id, {.id = "v1",
                                    .relative_path = "v1.mp4",
                                    .media_kind = "VIDEO",
                                    .times = {{"QUICKTIME_CREATED", "2023-07-10T23:30:00Z"}}});
  }
  const std::string before = kept(r.project);
  ASSERT_EQ(kept(r.project), before);
  ASSERT_TRUE(plan::testing::last_answer_kept());

  // London keeps the same standard offset, and an hour more in July.
  test_support::ScopedTimeZone london("GMT0BST,M3.5.0/1,M10.5.0");
  const std::string after = fresh(r.project);
  ASSERT_NE(after, before);
  EXPECT_EQ(kept(r.project), after);
}

}  // namespace

// From a scanned folder to the plan: the scan's visual stage runs the real
// analyser through the slot it fills at start-up, and the plan built from the
// stored evidence sets aside the lesser frames of a burst and a blurry shot.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "grouping/group.hpp"
#include "grouping/input.hpp"
#include "move_batches/move_preview.hpp"
#include "duplicates/install.hpp"
#include "preparation/pipeline.hpp"
#include "preparation/scan_support.hpp"
#include "preparation/stages.hpp"
#include "preparation/thumbnails.hpp"
#include "quality/evidence.hpp"
#include "quality/plan_hooks.hpp"
#include "quality/stage.hpp"
#include "quality/vision.hpp"

namespace {

// A scan uses the real analyser helper. SetUp fills the visual stage slot and the grouping hooks
// before any scan starts. TearDown empties the slots and restores the default program, so later
// tests do not inherit them.
class ScannedBurst : public ::testing::Test {
 protected:
  void SetUp() override {
    quality::vision::testing::reset_capabilities();
    quality::vision::testing::set_program(std::vector<std::string>{NORVALE_QUALITY_HELPER});
    quality::stage::install();
    quality::grouping::install_hooks();
  }
  void TearDown() override {
    preparation::stages::set_visual({});
    preparation::stages::set_duplicates({});
    quality::vision::testing::set_program(std::nullopt);
    quality::vision::testing::reset_capabilities();
  }

  // Copies a fixture into the root's photos folder. The optional second name may include
  // subfolders, which are created first.
  void put(const std::string& name, const std::string& as = "") {
    const auto to = p.folder("photos") / (as.empty() ? name : as);
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(quality_fixtures::at(name), to);
  }
  // Adds an active sort session for the root and sets whether visual comparison runs.
  // `check_duplicates` lets the duplicate stage take part.
  std::string session(bool visual, bool check_duplicates = false) {
    const std::string id = "session";
    EXPECT_TRUE(p.conn().execute(
        "INSERT INTO sort_sessions(id,root_id,active,check_duplicates,last_opened) VALUES(?1,?2,1,?3,1)",
        {id, root, int64_t{check_duplicates}}));
    p.set_setting("visualComparison", visual ? "true" : "false");
    return id;
  }

  scan_test::RealSidecar sidecar;
  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  scan_test::Project p;
  // The initializer calls into `p`, so this member must stay declared after `p`.
  std::string root = p.add_root("photos");
  // Every progress report the scan sends, kept for the stage assertions.
  std::vector<preparation::PreparationRun> sent;
};

TEST_F(ScannedBurst, ThePlanSetsAsideTheLesserFramesAndTheBlurryShot) {
  for (const char* name : {"burst-1.jpg", "burst-2.jpg", "burst-3.jpg", "burst-other.jpg", "burst-blur.jpg"}) put(name);
  session(true);
  // Progress reports are recorded as they arrive. The test then checks that the final run
  // completed with all five files analysed.
  auto run = preparation::start(p.path(), [&](const preparation::PreparationRun& r) { sent.push_back(r); });
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->state, preparation::RunState::Completed);
  EXPECT_TRUE(run->issues.empty());
  EXPECT_EQ(run->visual_files_checked, 5u);
  EXPECT_EQ(run->visual_files_total, 5u);
  // At least one report during the Visual stage must already carry the total of five files.
  EXPECT_TRUE(std::ranges::any_of(
      sent, [](const auto& r) { return r.stage == preparation::RunStage::Visual && r.visual_files_total == 5; }));
  EXPECT_EQ(scan_test::one(p.conn(), "SELECT count(*) FROM photo_quality WHERE state='ready'"), "5");

  // The plan is built from the same grouping input and stored pixel evidence the scan produced,
  // one evidence entry per photo.
  const auto input = grouping::input::load(p.conn(), root, places::Places::bundled());
  ASSERT_TRUE(input) << input.error();
  std::map<std::string, std::string> name_of;
  for (const auto& item : input->items) name_of[item.id] = item.path;
  auto evidence = quality::evidence::load_for_items(p.conn(), root, input->items, quality::evidence::Kind::Pixel);
  ASSERT_TRUE(evidence) << evidence.error();
  ASSERT_EQ(evidence->size(), 5u);

  store::grouping_config::Settings settings;
  const auto plan = grouping::group(input->items, settings, {}, places::Places::bundled(), {}, &*evidence);
  ASSERT_EQ(plan.groups.size(), 1u);
  const auto& group = plan.groups[0];
  ASSERT_TRUE(group.quality);
  const common::json::Value& q = *group.quality;
  auto names = [&](const common::json::Value& ids) {
    std::vector<std::string> out;
    for (const auto& id : ids) out.push_back(name_of.at(id.get<std::string>()));
    return out;
  };
  // The three burst frames form the one similar set, and the kept frame is the first id in the
  // set's ordered list.
  ASSERT_EQ(q["similarSets"].size(), 1u) << q.dump();
  const common::json::Value& set = q["similarSets"][0];
  auto members = names(set["itemIds"]);
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::string>{"burst-1.jpg", "burst-2.jpg", "burst-3.jpg"})) << q.dump();
  EXPECT_EQ(set["keptItemIds"].size(), 1u);
  EXPECT_EQ(set["keptItemIds"][0], set["itemIds"][0]);
  EXPECT_EQ(names(common::json::Value::array({q["badShots"][0]["itemId"]})),
            std::vector<std::string>{"burst-blur.jpg"});
  EXPECT_EQ(q["badShots"][0]["reasons"], common::json::Value::array({"blurry"}));
  EXPECT_EQ(q["badShots"].size(), 1u);
  EXPECT_EQ(q["similarFolder"], "Multiple similar photos");
  EXPECT_EQ(q["badShotsFolder"], "Bad shots");

  // One camera: the group has no device subfolders to take photos from.
  EXPECT_TRUE(group.device_folders.empty());
  EXPECT_EQ(group.item_ids.size(), 5u);

  // Two burst frames (three minus the kept one) and the blurry shot are set aside.
  const auto summary = quality::grouping::plan_summary(plan, quality::vision::capabilities(), true);
  EXPECT_EQ(summary.state, quality::types::QualityState::Ready);
  EXPECT_EQ(summary.similar_set_aside, 2u);
  EXPECT_EQ(summary.bad_shots_set_aside, 1u);

  // The move preview sends the set-aside photos into their folders inside
  // the group's folder.
  auto preview = move_batches::move_preview(p.path());
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_TRUE(preview->execution.conflicts.empty())
      << common::json::write(common::json::to_value(preview->execution.conflicts));
  // Maps each file name to the name of its destination's parent folder. This relies on the fixture
  // file names being distinct.
  std::map<std::string, std::string> placed;
  for (const auto& op : preview->execution.operations) {
    const std::filesystem::path destination(op.destination);
    placed[destination.filename().string()] = destination.parent_path().filename().string();
  }
  const std::string best = name_of.at(set["keptItemIds"][0].get<std::string>());
  // The kept frame lands in the same folder as the unrelated photo, which is the group folder.
  EXPECT_EQ(placed.at(best), placed.at("burst-other.jpg")) << "the best frame stays in the group folder";
  for (const char* frame : {"burst-1.jpg", "burst-2.jpg", "burst-3.jpg"}) {
    if (frame == best) continue;
    EXPECT_EQ(placed.at(frame), "Multiple similar photos") << frame;
  }
  EXPECT_EQ(placed.at("burst-blur.jpg"), "Bad shots");
  // The first preview group is expected to list two source subfolders.
  EXPECT_EQ(preview->execution.previewGroups.at(0).sourceSubfolders.size(), 2u);
}

// With duplicate checking on, a byte-identical copy of burst-1 is skipped by the visual stage.
// Only three of the four files get quality rows.
TEST_F(ScannedBurst, ExtraCopiesOfADuplicateSetAreNotAnalysed) {
  duplicates::install_hooks();
  put("burst-1.jpg");
  put("burst-1.jpg", "copy/burst-1.jpg");
  put("burst-2.jpg");
  put("burst-3.jpg");
  session(true, true);
  auto run = preparation::start(p.path(), [&](const preparation::PreparationRun& r) { sent.push_back(r); });
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->state, preparation::RunState::Completed);
  EXPECT_TRUE(run->issues.empty());
  // Four photos, one of them a copy of another: three are analysed.
  EXPECT_EQ(run->visual_files_total, 3u);
  EXPECT_EQ(run->visual_files_checked, 3u);
  EXPECT_EQ(scan_test::one(p.conn(), "SELECT count(*) FROM photo_quality"), "3");
}

}  // namespace

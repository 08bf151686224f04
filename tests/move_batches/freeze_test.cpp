// Freezing a review behind its preview, and the review's hand-over to the
// move, on folders scanned for real.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/sha256.hpp"
#include "execution/apply.hpp"
#include "move_batches/freeze.hpp"
#include "move_batches/move_preview.hpp"
#include "move_batches/preview_builder.hpp"
#include "move_batches/revision.hpp"
#include "preview_support.hpp"
#include "raw_export/jobs.hpp"
#include "raw_export/settings.hpp"
#include "sort_session/plan.hpp"
#include "platform/filesystem.hpp"

namespace {

using namespace preview_test;

// Records a failed lookup and returns "" so the test can continue.
std::string identity_of(const fs::path& p) {
  auto id = platform::filesystem::identity(p);
  EXPECT_TRUE(id) << id.error();
  return id ? *id : "";
}

class Freeze : public ::testing::Test {
 protected:
  ScannedFolder f;

  void SetUp() override {
    // Every test starts from a scanned session of three files in folders a and b.
    f.put_unique("a/one.jpg", "photo.jpg");
    f.put_unique("b/two.jpg", "photo.jpg");
    f.put_unique("b/three.jpg", "photo.jpg");
    f.choose_and_scan();
  }
  // The plan id is the session id. Trip gets two.jpg and one.jpg in that order, and Home gets
  // three.jpg, both below the output folder.
  execution::MovePlan plan() {
    const std::string out = f.output();
    return {f.session.id,
            {{"g1", "Trip", out + "/Trip", {{f.item_of("b/two.jpg"), {}}, {f.item_of("a/one.jpg"), {}}}},
             {"g2", "Home", out + "/Home", {{f.item_of("b/three.jpg"), {}}}}},
            {}};
  }
  // Builds and stores a preview only, without freezing it. On failure it records the error and
  // returns an empty Execution.
  execution::Execution preview(const execution::MovePlan& p) {
    auto e = move_batches::preview::preview_impl(f.project, p, fs::path(f.session.source_path),
                                                 move_batches::preview::Guards::kTake);
    EXPECT_TRUE(e) << (e ? "" : e.error());
    return e ? std::move(*e) : execution::Execution{};
  }
  // Gives the review's items as the session plan derives them, or an empty list after recording a
  // failure.
  std::vector<grouping::Item> items() {
    auto derived = sort_session::plan::derive(f.project);
    EXPECT_TRUE(derived) << (derived ? "" : derived.error());
    return derived ? derived->source.items : std::vector<grouping::Item>{};
  }
};

TEST_F(Freeze, WritesTheBlueprintAndBindsThePreviewToIt) {
  const auto p = plan();
  const auto e = preview(p);
  const auto review_items = items();
  // Freezing hands back the preview's execution unchanged.
  auto frozen = move_batches::freeze(f.project, p, e, review_items);
  ASSERT_TRUE(frozen) << frozen.error();
  EXPECT_EQ(frozen->execution, e);

  auto c = f.conn();
  auto blueprint = move_batches::latest(c, f.session.id);
  ASSERT_TRUE(blueprint && *blueprint);
  const auto& b = **blueprint;
  EXPECT_EQ(b.id, frozen->metadata.blueprint_id);
  EXPECT_EQ(b.session_id, f.session.id);
  // The blueprint keeps the session's revision as it stands at freeze time.
  EXPECT_EQ(b.revision, *move_batches::revision(c, f.session.id));
  EXPECT_EQ(b.plan, p);
  EXPECT_EQ(b.execution, e) << "nothing moved before: the whole review is this preview";
  // RAW export is not enabled in this fixture, so there is no RAW plan.
  EXPECT_EQ(b.raw_export_plan, std::nullopt);
  ASSERT_EQ(b.review_items.size(), review_items.size());
  // Each stored review item must convert back to the derived item at the same index.
  for (size_t i = 0; i < review_items.size(); ++i) EXPECT_EQ(b.review_items[i].to_item(), review_items[i]);
  const std::string source = f.canonical_source();
  const std::vector<move_batches::DirectoryPair> source_only{{source, identity_of(source)}};
  EXPECT_EQ(b.protected_directories, source_only) << "NORVALE does not exist yet; the walk ends at the source";

  // Every item is selected and pending; the order is that of the operations.
  std::vector<std::string> in_order;
  for (const auto& op : e.operations)
    if (std::ranges::find(in_order, op.itemId) == in_order.end()) in_order.push_back(op.itemId);
  auto sorted = in_order;
  std::ranges::sort(sorted);
  EXPECT_EQ(frozen->metadata.pending_item_ids, in_order);
  EXPECT_TRUE(frozen->metadata.completed_item_ids.empty());
  EXPECT_EQ(frozen->metadata.selected_item_ids, sorted);

  auto binding = common::json::from_text<move_batches::Binding>(scan_test::one(
      c, "SELECT binding_json FROM move_batch_bindings WHERE execution_id=?1 AND blueprint_id=?2", {e.id, b.id}));
  ASSERT_TRUE(binding) << binding.error();
  EXPECT_EQ(binding->selected_item_ids, sorted);
  EXPECT_EQ(binding->execution, e);
  EXPECT_EQ(binding->inherited_directories, source_only);

  // A second binding of the same execution is refused and takes its
  // blueprint with it.
  auto again = move_batches::freeze(f.project, p, e, review_items);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("UNIQUE"), std::string::npos) << again.error();
  EXPECT_EQ(scan_test::one(c, "SELECT count(*) FROM move_blueprints"), "1");
}

TEST_F(Freeze, ALinkOnAnExistingDestinationFolderLeavesNoBlueprint) {
  const auto p = plan();
  const auto e = preview(p);
  const auto review_items = items();
  fs::create_directories(f.dir / "elsewhere");
  // The link sits where the output folder goes. Freeze fails naming that folder and writes neither
  // a blueprint nor a binding.
  fs::create_directory_symlink(f.dir / "elsewhere", f.source / "NORVALE");
  auto frozen = move_batches::freeze(f.project, p, e, review_items);
  ASSERT_FALSE(frozen);
  EXPECT_EQ(frozen.error(), "Symbolic link in execution path: " + f.output());
  auto c = f.conn();
  EXPECT_EQ(scan_test::one(c, "SELECT count(*) FROM move_blueprints"), "0");
  EXPECT_EQ(scan_test::one(c, "SELECT count(*) FROM move_batch_bindings"), "0");
}

TEST_F(Freeze, TheHandOverPreviewsAndFreezesTheReviewedPlan) {
  auto answer = move_batches::move_preview(f.project);
  ASSERT_TRUE(answer) << answer.error();
  const auto& e = answer->execution;
  EXPECT_TRUE(e.conflicts.empty()) << common::json::write(common::json::to_value(e.conflicts));
  EXPECT_EQ(e.operations.size(), 3u);
  EXPECT_EQ(e.planId, f.session.id);
  for (const auto& op : e.operations) EXPECT_TRUE(op.destination.starts_with(f.output() + "/")) << op.destination;
  EXPECT_EQ(answer->renamedFiles, 0u);
  EXPECT_TRUE(answer->problems.empty());
  EXPECT_EQ(answer->selectedItemIds.size(), 3u);
  EXPECT_EQ(answer->pendingItemIds.size(), 3u);
  EXPECT_TRUE(answer->completedItemIds.empty());

  // The answer's JSON keys must come out in this fixed order.
  const common::json::Value v = answer->to_json();
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"blueprintId", "pendingItemIds", "completedItemIds", "selectedItemIds",
                                            "execution", "renamedFiles", "problems", "rawExportPlan"}));
  // Without RAW export the key is still present, holding null.
  EXPECT_TRUE(v["rawExportPlan"].is_null());

  auto c = f.conn();
  // The binding ties the answer's execution to the blueprint id the answer reports.
  EXPECT_EQ(scan_test::one(c, "SELECT blueprint_id FROM move_batch_bindings WHERE execution_id=?1", {e.id}),
            answer->blueprintId);
  auto blueprint = move_batches::load(c, answer->blueprintId);
  ASSERT_TRUE(blueprint) << blueprint.error();
  EXPECT_EQ(blueprint->review_items.size(), 3u);
  EXPECT_EQ(blueprint->plan.id, f.session.id);
}

// A preview that freeze could not record stays unapplicable: the hand-over
// marks it INVALIDATED, and the move engine refuses a preview of a frozen
// review that has no binding of its own.
TEST_F(Freeze, APreviewThatWasNotFrozenIsNeverApplied) {
  // The first hand-over succeeds and leaves one snapshot.
  ASSERT_TRUE(move_batches::move_preview(f.project));
  auto c = f.conn();
  // The trigger makes every blueprint insert abort with the message 'disk full', which the
  // hand-over passes through unchanged.
  ASSERT_TRUE(c.exec("CREATE TRIGGER refuse_blueprints BEFORE INSERT ON move_blueprints "
                     "BEGIN SELECT RAISE(ABORT,'disk full'); END"));
  auto failed = move_batches::move_preview(f.project);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk full");
  // The first preview was invalidated by the second, and the second because it could not be
  // frozen.
  EXPECT_EQ(scan_test::rows(c, "SELECT status FROM execution_snapshots ORDER BY rowid"),
            (std::vector<std::string>{"INVALIDATED", "INVALIDATED"}));
  ASSERT_TRUE(c.exec("DROP TRIGGER refuse_blueprints"));

  // Built without freezing, as if the invalidation had failed too.
  auto unfrozen = move_batches::preview::preview_impl(f.project, plan(), fs::path(f.session.source_path),
                                                      move_batches::preview::Guards::kTake);
  ASSERT_TRUE(unfrozen) << unfrozen.error();
  // Apply refuses a preview that has no binding. The file stays in place and the snapshot keeps
  // its PREVIEW status.
  auto applied = execution::apply_with_progress(f.project, unfrozen->id, {});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), execution::kUnfrozenPreview);
  EXPECT_TRUE(fs::exists(f.source / "a/one.jpg"));
  EXPECT_EQ(scan_test::one(c, "SELECT status FROM execution_snapshots WHERE id=?1", {unfrozen->id}), "PREVIEW");
}

// A lookup that fails must not make an asset group look like a single file.
TEST_F(Freeze, AFailedAssetGroupLookupFailsTheHandOver) {
  auto c = f.conn();
  // Renaming the table makes the asset group lookup fail with SQLite's own message. No snapshot
  // may be written.
  ASSERT_TRUE(c.exec("ALTER TABLE asset_groups RENAME TO asset_groups_elsewhere"));
  auto failed = move_batches::move_preview(f.project);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no such table: asset_groups");
  EXPECT_EQ(scan_test::one(c, "SELECT count(*) FROM execution_snapshots"), "0");
}

TEST(MovePreviewAnswer, QualityFoldersAndFreeSpace) {
  quality::types::GroupQuality q;
  // Items in a set's third list (a, and both d and e) get no quality folder. The other members (b
  // and c) go to the similar folder, which wins over b also being a bad shot.
  q.similar_sets = {{"a", {"a", "b", "c"}, {"a"}, {}, false}, {"d", {"d", "e"}, {"d", "e"}, {}, false}};
  q.bad_shots = {{"b", {}}, {"f", {}}};
  q.similar_folder = "Multiple similar photos";
  q.bad_shots_folder = "Bad shots";
  struct Case {
    std::string item;
    std::optional<std::string> folder;
  } cases[] = {{"a", std::nullopt},
               {"b", "Multiple similar photos"},
               {"c", "Multiple similar photos"},
               {"e", std::nullopt},
               {"f", "Bad shots"},
               {"z", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(move_batches::quality_folder_for(q, c.item), c.folder) << c.item;
  q.similar_folder.reset();
  EXPECT_EQ(move_batches::quality_folder_for(q, "b"), "Bad shots") << "without a similar folder a bad shot is one";

  // With 0 bytes the result is 536,870,912, which is the floor. For 10,000,000,000 bytes, jpg adds
  // 6,000,000,000 and heic adds 3,500,000,000.
  EXPECT_EQ(move_batches::raw_export_space_needed(10'000'000'000, "jpg"), 6'536'870'912u);
  EXPECT_EQ(move_batches::raw_export_space_needed(10'000'000'000, "heic"), 4'036'870'912u);
  EXPECT_EQ(move_batches::raw_export_space_needed(0, "jpg"), 536'870'912u);
  // Sizes are shown in decimal gigabytes with one decimal: 6,536,870,912 reads 6.5 GB and
  // 1,040,000,000 reads 1.0 GB.
  EXPECT_EQ(move_batches::not_enough_space(6'536'870'912, 1'040'000'000),
            "There isn't enough free space for the RAW exports: about 6.5 GB needed, 1.0 GB free. Free up space or "
            "turn off RAW export.");
}

}  // namespace

namespace {

// With RAW export on, the preview stores the plan of its RAW files, and the
// blueprint, the binding and the answer carry the same plan.
TEST(FreezeRawExport, ThePlanTravelsWithThePreview) {
  ScannedFolder f;
  // A JPG and a CR2 with the same stem in one folder.
  f.put("Camera/IMG_1.JPG", "raw-mate.jpg");
  f.put("Camera/IMG_1.CR2", "raw.dng");
  f.choose_and_scan();
  // The hooks are restored right after the preview and before any ASSERT. A failing assertion
  // would return early and leave the RAW hooks installed for later tests.
  const auto saved = execution::hooks::installed();
  raw_export::jobs::install_hooks();
  // A global change that switches RAW export on. It is applied to the settings and then stored for
  // this session.
  auto change = common::json::from_value<raw_export::types::Change>(
      common::json::parse(R"({"kind":"global","enabled":true})").value());
  ASSERT_TRUE(change) << change.error();
  raw_export::types::Settings on;
  ASSERT_TRUE(raw_export::settings::apply_change(f.project, on, *change));
  {
    auto c = f.conn();
    ASSERT_TRUE(raw_export::settings::store(c, f.session.id, on));
  }
  auto answer = move_batches::move_preview(f.project);
  execution::hooks::installed() = saved;
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->rawExportPlan) << common::json::write(answer->to_json());
  const common::json::Value& plan = *answer->rawExportPlan;
  // Only the CR2 becomes a RAW export file.
  ASSERT_EQ(plan["files"].size(), 1u) << plan.dump();
  EXPECT_EQ(plan["files"][0]["mediaFileId"], f.file_id("Camera/IMG_1.CR2"));
  EXPECT_EQ(plan["moveExecutionId"], answer->execution.id);

  auto c = f.conn();
  auto stored = common::json::parse(
      scan_test::one(c, "SELECT plan_json FROM raw_export_plans WHERE execution_id=?1", {answer->execution.id}));
  ASSERT_TRUE(stored);
  // The stored plan row matches the answer's plan exactly, as do the blueprint's and the binding's
  // below.
  EXPECT_EQ(*stored, plan);
  auto blueprint = move_batches::load(c, answer->blueprintId);
  ASSERT_TRUE(blueprint) << blueprint.error();
  EXPECT_EQ(blueprint->raw_export_plan, plan);
  auto binding = common::json::from_text<move_batches::Binding>(
      scan_test::one(c, "SELECT binding_json FROM move_batch_bindings WHERE execution_id=?1", {answer->execution.id}));
  ASSERT_TRUE(binding) << binding.error();
  EXPECT_EQ(binding->raw_export_plan, plan);
}

}  // namespace

// A review moved in two batches on a real scanned folder: a sample first,
// the rest later through the review's own move preview, Undo of the second
// batch leaving the first where it went, and a changed review freezing a
// new blueprint that keeps the sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "commands/subsystems.hpp"
#include "execution/apply.hpp"
#include "execution/inverse_preview.hpp"
#include "move_batches/batches.hpp"
#include "move_batches/move_preview.hpp"
#include "move_batches/validation.hpp"
#include "preview_support.hpp"
#include "sort_session/group_edits.hpp"

namespace {

using namespace preview_test;

struct BatchRoad : ::testing::Test {
  ScannedFolder f;

  BatchRoad() { commands::install_subsystems(); }

  // Four photos of their own in two folders.
  void scan() {
    f.put_unique("Paris/one.jpg", "photo.jpg");
    f.put_unique("Paris/two.jpg", "photo.jpg");
    f.put_unique("Rome/three.jpg", "photo.jpg");
    f.put_unique("Rome/four.jpg", "photo.jpg");
    f.choose_and_scan();
  }
  move_batches::MovePreview preview() {
    auto p = move_batches::move_preview(f.project);
    EXPECT_TRUE(p) << (p ? "" : p.error());
    return p ? std::move(*p) : move_batches::MovePreview{};
  }
  void apply(const std::string& id) {
    auto applied = execution::apply_with_progress(f.project, id, {});
    ASSERT_TRUE(applied) << applied.error();
    ASSERT_EQ(execution::to_text(applied->status), "APPLIED");
  }
  static std::set<std::string> items(const execution::Execution& e) {
    std::set<std::string> out;
    for (const auto& op : e.operations) out.insert(op.itemId);
    return out;
  }
  static bool moved(const execution::Operation& op) { return !fs::exists(op.source) && fs::exists(op.destination); }
  static bool at_source(const execution::Operation& op) { return fs::exists(op.source) && !fs::exists(op.destination); }
};

TEST_F(BatchRoad, ASampleFirstTheRestLaterAndUndoOfTheRestKeepsTheSample) {
  scan();
  const auto whole = preview();
  ASSERT_TRUE(whole.execution.conflicts.empty())
      << common::json::write(common::json::to_value(whole.execution.conflicts));
  ASSERT_EQ(whole.pendingItemIds.size(), 4u);
  const std::string blueprint = whole.blueprintId;

  // The sample: one item of the review.
  const std::string sample = whole.pendingItemIds[1];
  auto first = move_batches::selection_preview(f.project, blueprint, {sample});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->execution.conflicts.empty())
      << common::json::write(common::json::to_value(first->execution.conflicts));
  ASSERT_EQ(first->execution.operations.size(), 1u);
  EXPECT_EQ(first->execution.operations[0].ordinal, 0u);
  apply(first->execution.id);
  const auto sample_op = first->execution.operations[0];
  EXPECT_TRUE(moved(sample_op));

  // The review is unchanged: its move preview is the rest of the same blueprint.
  const auto rest = preview();
  EXPECT_EQ(rest.blueprintId, blueprint);
  EXPECT_EQ(rest.completedItemIds, std::vector<std::string>{sample});
  EXPECT_EQ(rest.pendingItemIds.size(), 3u);
  EXPECT_EQ(rest.selectedItemIds, rest.pendingItemIds);
  EXPECT_EQ(items(rest.execution), std::set<std::string>(rest.pendingItemIds.begin(), rest.pendingItemIds.end()));
  ASSERT_TRUE(rest.execution.conflicts.empty())
      << common::json::write(common::json::to_value(rest.execution.conflicts));
  apply(rest.execution.id);
  for (const auto& op : rest.execution.operations) EXPECT_TRUE(moved(op)) << op.source;

  // Nothing left: the remainder is refused, the continuation is empty.
  auto remainder = move_batches::remainder_preview(f.project, blueprint);
  ASSERT_FALSE(remainder);
  EXPECT_EQ(remainder.error(), move_batches::kSelectionSize);
  const auto empty = preview();
  EXPECT_EQ(empty.blueprintId, blueprint);
  EXPECT_TRUE(empty.execution.operations.empty());
  EXPECT_TRUE(empty.execution.previewGroups.empty());
  EXPECT_EQ(empty.execution.logicalItems, 0u);
  EXPECT_EQ(empty.execution.physicalFiles, 0u);

  // Undo of the second batch puts back only what it moved.
  auto undo = execution::undo::inverse_preview(f.project, rest.execution.id, false);
  ASSERT_TRUE(undo) << undo.error();
  ASSERT_TRUE(undo->conflicts.empty()) << common::json::write(common::json::to_value(undo->conflicts));
  apply(undo->id);
  for (const auto& op : rest.execution.operations) EXPECT_TRUE(at_source(op)) << op.source;
  EXPECT_TRUE(moved(sample_op)) << "the sample stays where the first batch put it";
  EXPECT_TRUE(fs::exists(fs::path(sample_op.destination).parent_path()));

  // The undone items are pending again; the sample is still done.
  auto again = move_batches::remainder_preview(f.project, blueprint);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->completedItemIds, std::vector<std::string>{sample});
  EXPECT_EQ(again->selectedItemIds.size(), 3u);
  auto repeated = move_batches::selection_preview(f.project, blueprint, {sample});
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), move_batches::kSelectionItems);
}

TEST_F(BatchRoad, AChangedReviewFreezesANewBlueprintThatKeepsTheSample) {
  scan();
  const auto whole = preview();
  const std::string sample = whole.pendingItemIds[0];
  auto first = move_batches::selection_preview(f.project, whole.blueprintId, {sample});
  ASSERT_TRUE(first) << first.error();
  apply(first->execution.id);

  // An edit of an item still to move changes the review's revision.
  const std::string edited = whole.pendingItemIds[3];
  const std::string plan_id = edited.starts_with("file:") ? edited.substr(5) : edited;
  auto edit = sort_session::send_to_deleted(f.project, {plan_id});
  ASSERT_TRUE(edit) << edit.error();

  auto remainder = move_batches::remainder_preview(f.project, whole.blueprintId);
  ASSERT_FALSE(remainder);
  EXPECT_EQ(remainder.error(), move_batches::kReviewChanged);
  auto selection = move_batches::selection_preview(f.project, whole.blueprintId, {whole.pendingItemIds[1]});
  ASSERT_FALSE(selection);
  EXPECT_EQ(selection.error(), move_batches::kReviewChanged);

  const auto fresh = preview();
  EXPECT_NE(fresh.blueprintId, whole.blueprintId);
  EXPECT_EQ(fresh.completedItemIds, std::vector<std::string>{sample});
  EXPECT_FALSE(items(fresh.execution).contains(sample)) << "the sample is not moved twice";
  EXPECT_TRUE(items(fresh.execution).contains(edited));
  ASSERT_TRUE(fresh.execution.conflicts.empty())
      << common::json::write(common::json::to_value(fresh.execution.conflicts));
  apply(fresh.execution.id);
  EXPECT_TRUE(moved(first->execution.operations[0]));
}

}  // namespace

// The batch builder on a real project and real files: which selections it
// refuses (leaving every row as it was), what the cut-out batch looks like,
// how later batches reuse the folders earlier ones made, and which stale
// states end up as conflicts that the move engine refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "batch_scene.hpp"
#include "common/error.hpp"
#include "common/sha256.hpp"
#include "move_batches/batches.hpp"
#include "raw_export/types.hpp"
#include "store/job_slot.hpp"

namespace {

namespace fs = std::filesystem;
using batch_scene::Scene;
using move_batches::Frozen;

// The scene's blueprint id is read on every call, so a case that changes it makes this call look
// up that other id.
common::Result<Frozen> select(Scene& s, const std::vector<std::string>& items) {
  return move_batches::selection_preview(s.project(), s.blueprint.id, items);
}

// Gives -1 when the query fails or yields no value, so a broken query can never match a real count
// such as 0 or 1.
int64_t count(Scene& s, const std::string& sql, const std::vector<common::sqlite::Param>& params = {}) {
  auto n = s.conn.query_int(sql, params);
  EXPECT_TRUE(n) << sql;
  return n && *n ? **n : -1;
}

// Gives "" for a missing row or a failed query, so a before-and-after comparison still holds for
// an id that has no row.
std::string status_of(Scene& s, const std::string& id) {
  auto status = s.conn.query_text("SELECT status FROM execution_snapshots WHERE id=?1", {id});
  return status && *status ? **status : "";
}

TEST(BatchBuilder, RefusesABadSelectionOrAStaleReviewAndWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> stale;
    std::vector<std::string> items;
    std::string refusal;
  };
  auto none = [](Scene&) {};
  // One more than a million entries, all the same id.
  const std::vector<std::string> too_many(1'000'001, "item-z");
  const Case cases[] = {
      {"the same item twice", none, {"item-a", "item-b", "item-a"}, move_batches::kSelectionItems},
      {"an item not in the blueprint", none, {"item-a", "item-z"}, move_batches::kSelectionItems},
      {"an empty selection", none, {}, move_batches::kSelectionSize},
      // The size is looked at before any id: these ids are unknown as well.
      {"more than a million ids", none, too_many, move_batches::kSelectionSize},
      {"no active review",
       [](Scene& s) { s.run("UPDATE sort_sessions SET active=0"); },
       {"item-a"},
       "Choose a source first."},
      {"another saved review opened",
       [](Scene& s) {
         // Session t becomes the active one while the blueprint belongs to s. The builder then
         // reports a changed review rather than no active review.
         s.run("UPDATE sort_sessions SET active=0 WHERE id='s'");
         s.run("UPDATE sort_sessions SET active=1 WHERE id='t'");
       },
       {"item-a"},
       move_batches::kReviewChanged},
      {"an edit of the review",
       [](Scene& s) {
         // An adjustment row added to session s after the freeze counts as an edit of that review.
         s.run(
             "INSERT INTO sort_adjustments(session_id,adjustment_json) "
             "VALUES('s','{\"kind\":\"restore\",\"item_id\":\"x\"}')");
       },
       {"item-a"},
       move_batches::kReviewChanged},
      {"an unfinished move",
       [](Scene& s) {
         // A snapshot left in APPLYING blocks batching with the message shared with review changes
         // and scans.
         s.run("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES('m','s','{}','APPLYING')");
       },
       {"item-a"},
       "Resolve the interrupted Apply before changing review decisions or scanning"},
      {"a blueprint that is gone",
       [](Scene& s) { s.blueprint.id = "no-such-blueprint"; },
       {"item-a"},
       move_batches::kBlueprintUnavailable},
  };
  // Each case gets a fresh Scene, so one case's stale change cannot leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    // This earlier batch is built before the stale change. The refused build must neither add
    // snapshot rows nor invalidate it, and its binding is the single binding row expected below.
    const auto earlier = s.batch({"item-a"});
    c.stale(s);
    const std::string before = status_of(s, earlier.id);
    const int64_t rows = count(s, "SELECT COUNT(*) FROM execution_snapshots");
    auto refused = select(s, c.items);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.refusal);
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM execution_snapshots"), rows);
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM move_batch_bindings"), 1);
    EXPECT_EQ(status_of(s, earlier.id), before) << "a refused batch invalidates nothing";
  }
}

TEST(BatchBuilder, WaitsForNeitherTheWorkspaceLockNorTheJobSlot) {
  Scene s;
  {
    // The lock is held only until this block ends. The final select relies on it having been
    // released.
    auto held = store::lock(s.project());
    ASSERT_TRUE(held) << held.error();
    // A second attempt fails at once. Its error text is exactly what the builder must return,
    // which shows the builder does not wait.
    auto again = store::lock(s.project());
    ASSERT_FALSE(again);
    auto refused = select(s, {"item-a"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), again.error());
    // The remainder builder is held to the same rule under the workspace lock. Under the job slot,
    // only the selection builder is checked.
    auto remainder = move_batches::remainder_preview(s.project(), s.blueprint.id);
    ASSERT_FALSE(remainder);
    EXPECT_EQ(remainder.error(), again.error());
  }
  {
    auto held = store::job_slot::begin(s.project());
    ASSERT_TRUE(held) << held.error();
    auto again = store::job_slot::begin(s.project());
    ASSERT_FALSE(again);
    auto refused = select(s, {"item-a"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), again.error());
  }
  // Neither refused call left a snapshot row behind.
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM execution_snapshots"), 0);
  EXPECT_TRUE(select(s, {"item-a"})) << "both are free again";
}

// A frozen review as the preview builder leaves it: preview groups, source
// folders and a RAW export plan for two of the three files.
struct Shaped : Scene {
  // The recipe version stored with the frozen RAW plan. The batch's plan row is checked against
  // the same value.
  std::string recipe = std::string(raw_export::types::kRecipeVersion);

  Shaped() {
    freeze([this](move_batches::Blueprint& b) {
      auto& e = b.execution;
      // Items and files outside the whole review. A batch adds its unselected items to these, so
      // leaving item-b out below turns 4 and 5 into 5 and 6.
      e.untouchedItems = 4;
      e.untouchedFiles = 5;
      e.untouchedPaths = {};
      e.conflicts = {};
      // Item-a, item-b and item-c have ordinals 0, 1 and 2. The group "only-b" holds item-b alone,
      // so any selection without item-b drops it. Trip also lists a Phone subfolder.
      e.previewGroups = {
          {"trip", "Trip", trip, {trip + "/Phone"}, 2, 2, {0, 1}},
          {"party", "Party", party, {party}, 1, 1, {2}},
          {"only-b", "Only b", trip, {}, 1, 1, {1}},
      };
      // Item-a and item-c leave src, but item-b's b.jpg stays unless selected. No listed item
      // leaves src/elsewhere, so it is never emptied.
      e.sourceDirectories = {{src, "unix:1:1", std::nullopt, std::nullopt},
                             {src + "/elsewhere", "unix:1:2", std::nullopt, std::nullopt}};
      // Only item-a and item-b have RAW files here. A batch of item-c alone therefore gets no RAW
      // plan row.
      raw_export::types::Plan raw;
      raw.moveExecutionId = e.id;
      raw.files.push_back(
          {"item-a-file", "trip", trip + "/a.jpg", trip + "/RAW exports/a.jpg", raw_export::types::Look::Film});
      raw.files.push_back(
          {"item-b-file", "trip", trip + "/b.jpg", trip + "/RAW exports/b.jpg", raw_export::types::Look::Original});
      b.raw_export_plan = raw.to_json();
      // The row the freezing preview stored its plan in.
      run("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES(?1,'s',?2,'INVALIDATED')",
          {e.id, common::json::to_text(e)});
      run("INSERT INTO raw_export_plans(execution_id,plan_json,recipe_version) VALUES(?1,?2,?3)",
          {e.id, common::json::to_text(raw), recipe});
    });
  }
};

TEST(BatchBuilder, CutsTheSelectionOutOfTheFrozenExecution) {
  Shaped s;
  const auto& frozen = s.blueprint.execution;
  // This earlier item-b batch is expected to be invalidated once the next batch is built.
  const auto earlier = s.batch({"item-b"});
  // The selection is given in reverse of the frozen order on purpose.
  auto built = select(s, {"item-c", "item-a"});
  ASSERT_TRUE(built) << built.error();
  const auto& b = built->execution;

  EXPECT_NE(b.id, frozen.id);
  EXPECT_EQ(b.planId, frozen.planId);
  EXPECT_EQ(execution::to_text(b.status), "PREVIEW");
  EXPECT_FALSE(b.error);
  ASSERT_EQ(b.operations.size(), 2u);
  // Frozen order, whatever the selection's order; ordinals and hidden names anew.
  EXPECT_EQ(b.operations[0].itemId, "item-a");
  EXPECT_EQ(b.operations[1].itemId, "item-c");
  // Item-c held ordinal 2 in the frozen execution and must get ordinal 1 in the batch.
  EXPECT_EQ(frozen.operations[2].ordinal, 2u);
  for (uint64_t k = 0; k < 2; ++k) {
    const auto& op = b.operations[k];
    EXPECT_EQ(op.ordinal, k);
    const std::string n = std::to_string(k);
    // The name embeds the batch id and the new ordinal. For batch id X and k = 1 it is
    // ".norvale-X-1.partial" beside the destination, so it differs from the frozen execution's
    // names.
    EXPECT_EQ(op.temporary, *execution::paths::parent(op.destination) + "/.norvale-" + b.id + "-" + n + ".partial");
    EXPECT_EQ(op.sourceRecovery, s.src + "/.norvale-" + b.id + "-" + n + ".source");
  }
  EXPECT_EQ(b.logicalItems, 2u);
  EXPECT_EQ(b.physicalFiles, 2u);
  // These are the frozen 4 and 5 plus item-b's one item and one file.
  EXPECT_EQ(b.untouchedItems, 5u);
  EXPECT_EQ(b.untouchedFiles, 6u);
  // The frozen list was empty, so the only untouched path is the unselected b.jpg.
  EXPECT_EQ(b.untouchedPaths, std::vector<std::string>{s.src + "/b.jpg"});
  EXPECT_TRUE(b.sourceDirectories.empty()) << "b.jpg stays in the source folder; the other one is not emptied";
  // These are the folders the selected destinations need. No earlier batch created any of them.
  EXPECT_EQ(b.directories, (std::vector<std::string>{s.out, s.trip, s.party}));
  EXPECT_TRUE(b.conflicts.empty()) << common::json::write(common::json::to_value(b.conflicts));

  // "only-b" goes. Trip keeps item-a and no longer lists its Phone subfolder.
  ASSERT_EQ(b.previewGroups.size(), 2u) << "a group of unselected items goes";
  EXPECT_EQ(b.previewGroups[0].groupId, "trip");
  EXPECT_EQ(b.previewGroups[0].operationOrdinals, std::vector<uint64_t>{0});
  EXPECT_EQ(b.previewGroups[0].logicalItems, 1u);
  EXPECT_EQ(b.previewGroups[0].physicalFiles, 1u);
  EXPECT_TRUE(b.previewGroups[0].sourceSubfolders.empty());
  EXPECT_EQ(b.previewGroups[1].operationOrdinals, std::vector<uint64_t>{1});
  EXPECT_EQ(b.previewGroups[1].sourceSubfolders, std::vector<std::string>{s.party});

  // The RAW plan keeps the kept file and names the batch, under the frozen recipe.
  auto raw = s.conn.query_text("SELECT plan_json FROM raw_export_plans WHERE execution_id=?1", {b.id});
  ASSERT_TRUE(raw && *raw);
  auto plan = common::json::from_text<raw_export::types::Plan>(**raw);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->moveExecutionId, b.id);
  // Item-b's entry is dropped with item-b, and item-a keeps its Film look.
  ASSERT_EQ(plan->files.size(), 1u);
  EXPECT_EQ(plan->files[0].mediaFileId, "item-a-file");
  EXPECT_EQ(plan->files[0].look, raw_export::types::Look::Film);
  EXPECT_EQ(
      count(s, "SELECT COUNT(*) FROM raw_export_plans WHERE execution_id=?1 AND recipe_version=?2", {b.id, s.recipe}),
      1);
  // The signature is the SHA-256 hex of the JSON array holding the blueprint id, the batch's
  // operations and its RAW plan.
  const common::json::Value signed_parts =
      common::json::Value::array({s.blueprint.id, common::json::to_value(b.operations), plan->to_json()});
  EXPECT_EQ(b.planSignature, common::sha256_hex(common::json::write(signed_parts)));

  // Stored as the only PREVIEW, bound with the caller's order.
  EXPECT_EQ(status_of(s, earlier.id), "INVALIDATED");
  auto stored = execution::load(s.conn, b.id);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, b);
  auto binding = s.conn.query_text("SELECT binding_json FROM move_batch_bindings WHERE execution_id=?1", {b.id});
  ASSERT_TRUE(binding && *binding);
  auto bound = common::json::from_text<move_batches::Binding>(**binding);
  ASSERT_TRUE(bound) << bound.error();
  // The binding keeps the caller's order, c then a, while the operations follow the frozen order.
  EXPECT_EQ(bound->selected_item_ids, (std::vector<std::string>{"item-c", "item-a"}));
  EXPECT_EQ(built->metadata.blueprint_id, s.blueprint.id);
  // Nothing has been applied, so all three items are pending in frozen order, including the
  // unselected item-b.
  EXPECT_EQ(built->metadata.pending_item_ids, (std::vector<std::string>{"item-a", "item-b", "item-c"}));
  EXPECT_TRUE(built->metadata.completed_item_ids.empty());
  EXPECT_EQ(built->metadata.selected_item_ids, (std::vector<std::string>{"item-c", "item-a"}));
  // The move engine's own validation must accept what the builder stored.
  auto checked = s.validate(b.id);
  EXPECT_TRUE(checked) << "the engine's own check accepts it: " << checked.error();
}

TEST(BatchBuilder, KeepsOnlyWhatTheSelectionUses) {
  Shaped s;
  // Only c: its group alone, no RAW plan row, only the folders it needs.
  auto c = select(s, {"item-c"});
  ASSERT_TRUE(c) << c.error();
  // Trip is left out because item-c only lands in Party.
  EXPECT_EQ(c->execution.directories, (std::vector<std::string>{s.out, s.party}));
  ASSERT_EQ(c->execution.previewGroups.size(), 1u);
  EXPECT_EQ(c->execution.previewGroups[0].groupId, "party");
  // Item-c has no RAW file in the frozen plan, so no plan row is written.
  EXPECT_EQ(count(s, "SELECT COUNT(*) FROM raw_export_plans WHERE execution_id=?1", {c->execution.id}), 0);
  // With no RAW plan, the third part of the signed array is null.
  const common::json::Value signed_parts =
      common::json::Value::array({s.blueprint.id, common::json::to_value(c->execution.operations), nullptr});
  EXPECT_EQ(c->execution.planSignature, common::sha256_hex(common::json::write(signed_parts)));

  // Everything: the source folder is emptied and may be tidied away.
  auto all = move_batches::remainder_preview(s.project(), s.blueprint.id);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->selectedItemIds, (std::vector<std::string>{"item-a", "item-b", "item-c"}));
  // Nothing pending is left out, so the count returns to the frozen 4.
  EXPECT_EQ(all->execution.untouchedItems, 4u);
  // Selecting everything empties src. src/elsewhere is still not emptied, so only src is listed.
  ASSERT_EQ(all->execution.sourceDirectories.size(), 1u);
  EXPECT_EQ(all->execution.sourceDirectories[0].path, s.src);
  ASSERT_TRUE(all->rawExportPlan);
  EXPECT_EQ((*all->rawExportPlan)["files"].size(), 2u);
  // The remainder batch invalidates the item-c batch built just before it.
  EXPECT_EQ(status_of(s, c->execution.id), "INVALIDATED");
}

TEST(BatchBuilder, LaterBatchesStartFromTheFoldersEarlierOnesMade) {
  Scene s;
  auto first = select(s, {"item-a"});
  ASSERT_TRUE(first) << first.error();
  // The first batch is applied for real, which moves a.jpg and creates NORVALE and Trip.
  auto applied = s.apply(first->execution.id);
  ASSERT_TRUE(applied) << applied.error();
  ASSERT_EQ(execution::to_text(applied->status), "APPLIED");
  ASSERT_TRUE(s.present("NORVALE/Trip/a.jpg"));

  // item-a is moved: no longer selectable.
  auto again = select(s, {"item-a", "item-b"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), move_batches::kSelectionItems);

  auto b = select(s, {"item-b"});
  ASSERT_TRUE(b) << b.error();
  EXPECT_TRUE(b->execution.directories.empty()) << "Trip and NORVALE are there, made by the first batch";
  // The batch starts from Trip, which the first batch made, and records the identity Trip has on
  // disk now.
  EXPECT_EQ(b->execution.operations[0].destinationRoot, s.trip);
  EXPECT_EQ(b->execution.operations[0].destinationRootIdentity, *platform::filesystem::identity(s.trip));
  EXPECT_TRUE(b->execution.conflicts.empty()) << common::json::write(common::json::to_value(b->execution.conflicts));
  EXPECT_EQ(b->metadata.completed_item_ids, std::vector<std::string>{"item-a"});
  EXPECT_EQ(b->metadata.pending_item_ids, (std::vector<std::string>{"item-b", "item-c"}));
  auto c = select(s, {"item-c"});
  ASSERT_TRUE(c) << c.error();
  // Party still has to be made, so its root is the output folder, which already exists.
  EXPECT_EQ(c->execution.directories, std::vector<std::string>{s.party});
  EXPECT_EQ(c->execution.operations[0].destinationRoot, s.out);

  // Trip replaced by a folder of the same name: not the first batch's any more.
  fs::rename(s.trip, s.out + "/Trip moved away");
  fs::create_directory(s.trip);
  // Item-b sits at ordinal 1 in the frozen execution.
  const std::string frozen_root = s.blueprint.execution.operations[1].destinationRoot;
  auto stale = select(s, {"item-b"});
  ASSERT_TRUE(stale) << stale.error();
  const auto& e = stale->execution;
  // The build still succeeds, but it carries exactly one conflict naming the replaced folder.
  ASSERT_EQ(e.conflicts.size(), 1u) << common::json::write(common::json::to_value(e.conflicts));
  EXPECT_EQ(e.conflicts[0],
            "Destination folder ownership changed: " + s.trip + ". Undo the sample before re-planning.");
  // With the earlier folder no longer recognised, the operation goes back to its frozen
  // destination root.
  EXPECT_EQ(e.operations[0].destinationRoot, frozen_root);
  EXPECT_FALSE(s.apply(e.id)) << "the engine refuses a batch with conflicts";
  EXPECT_TRUE(s.present("b.jpg"));
  EXPECT_FALSE(s.present("NORVALE/Trip/b.jpg"));
}

// Changes on disk or in the inventory after the freeze do not stop the
// build; they are stored as conflicts and the engine refuses the batch.
TEST(BatchBuilder, StaleFilesBecomeConflicts) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> stale;
    std::string conflict;
  };
  const Case cases[] = {
      {"a companion joined the item",
       [](Scene& s) {
         // The sidecar exists on disk and is also registered as a file of item-b, so the item now
         // has a companion it did not have at freeze time.
         std::ofstream(s.src + "/b.xmp") << "sidecar";
         s.media("item-b", "item-b-xmp", s.src + "/b.xmp");
       },
       "Companion membership changed. Scan and review again before moving this logical item."},
      {"the file is gone", [](Scene& s) { fs::remove(s.src + "/b.jpg"); }, ""},
      {"the file was rewritten", [](Scene& s) { std::ofstream(s.src + "/b.jpg") << "another photo, longer"; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.stale(s);
    auto built = select(s, {"item-b"});
    ASSERT_TRUE(built) << built.error();
    const auto& e = built->execution;
    ASSERT_FALSE(e.conflicts.empty());
    if (!c.conflict.empty()) {
      EXPECT_EQ(e.conflicts, std::vector<std::string>{c.conflict});
    }
    // The conflicting batch is still stored as a PREVIEW rather than refused.
    EXPECT_EQ(status_of(s, e.id), "PREVIEW") << "stored with its conflicts";
    EXPECT_FALSE(s.apply(e.id));
    EXPECT_FALSE(s.present("NORVALE/Trip/b.jpg"));
  }
}

}  // namespace

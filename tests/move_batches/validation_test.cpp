// The apply-time check of move batches on real folders and a real project:
// every refusal from the stale state that causes it, and the move engine
// applying, or refusing, batches through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "batch_scene.hpp"
#include "raw_export/types.hpp"

namespace {

namespace fs = std::filesystem;
using batch_scene::Scene;

std::string not_owned(const std::string& folder) {
  return "Destination folder ownership changed: " + folder + ". Undo the sample before re-planning.";
}

// A one-file RAW plan bound to the given execution id, in the text form stored in
// raw_export_plans; the same id gives the same text.
std::string raw_plan_json(const std::string& execution_id) {
  raw_export::types::Plan plan;
  plan.moveExecutionId = execution_id;
  plan.files.push_back({"item-a-file", "item-a", "/moved/a.dng", "/out/a.jpg", raw_export::types::Look::Original});
  return common::json::to_text(plan);
}

TEST(BatchValidation, AFreshBatchPassesAndAPlainPreviewIsNotChecked) {
  Scene s;
  auto batch = s.batch({"item-a", "item-b", "item-c"});
  // A batch checked right after it is previewed, with nothing changed since, passes.
  auto checked = s.validate(batch.id);
  EXPECT_TRUE(checked) << checked.error();

  // An execution without a binding passes whatever the review looks like.
  auto plain = s.plan({{"item-a", "a.jpg", "NORVALE/Trip/a.jpg"}});
  // Every review is deactivated, which would refuse a bound batch, yet the unbound execution still
  // passes.
  s.run("UPDATE sort_sessions SET active=0");
  EXPECT_TRUE(move_batches::validate_execution_conn(s.conn, plain));
  // An unbound execution inherits no folders.
  auto inherited = move_batches::inherited_directories_conn(s.conn, plain.id);
  ASSERT_TRUE(inherited) << inherited.error();
  EXPECT_TRUE(inherited->empty());
}

// Each stale state, made after the batch was previewed, and its refusal.
TEST(BatchValidation, RefusesEachStaleStateWithItsSentence) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> stale;
    // A function rather than a string, because some refusals name folders that depend on each
    // scene's paths.
    std::function<std::string(Scene&)> refusal;
  };
  // Wraps a fixed sentence into a refusal function that ignores the scene.
  auto text = [](const char* t) { return [t](Scene&) { return std::string(t); }; };
  const Case cases[] = {
      // Looked at before the revision: the other review's edit is not the reason.
      {"another saved review opened",
       [](Scene& s) {
         // Review s is made inactive and t active, and s is also edited; the expected sentence is
         // kOtherReview, not kReviewChanged.
         s.run("UPDATE sort_sessions SET active=0 WHERE id='s'");
         s.run("UPDATE sort_sessions SET active=1 WHERE id='t'");
         s.run("INSERT INTO sort_adjustments(session_id,adjustment_json) VALUES('s','{\"kind\":\"restore\",\"item_id\":\"x\"}')");
       },
       text(move_batches::kOtherReview)},
      {"an edit of the review",
       [](Scene& s) {
         s.run("INSERT INTO sort_adjustments(session_id,adjustment_json) VALUES('s','{\"kind\":\"restore\",\"item_id\":\"x\"}')");
       },
       text(move_batches::kReviewChanged)},
      {"grouping settings rewritten",
       [](Scene& s) { s.run("INSERT OR REPLACE INTO sort_settings(id,settings_json) VALUES(1,'{ }')"); },
       text(move_batches::kReviewChanged)},
      {"RAW export settings changed",
       [](Scene& s) { s.run("INSERT INTO raw_export_settings(session_id,settings_json) VALUES('s','{}')"); },
       text(move_batches::kReviewChanged)},
      {"a new scan",
       [](Scene& s) {
         // A scan evidence row, even with a NULL report, enters the revision, so a new scan reads
         // as a changed review.
         s.run("INSERT INTO sort_scan_evidence(session_id,run_id,report_json,directories_json) VALUES('s','r',NULL,'[]')");
       },
       text(move_batches::kReviewChanged)},
      {"a RAW export plan that the batch was not bound with",
       [](Scene& s) {
         // The scene holds one binding, so this reads the batch's execution id; a plan is stored
         // for it although the binding was made without one.
         auto batch = s.conn.query_text("SELECT execution_id FROM move_batch_bindings");
         ASSERT_TRUE(batch && *batch);
         s.run("INSERT INTO raw_export_plans(execution_id,plan_json,recipe_version) VALUES(?1,?2,?3)",
               {**batch, raw_plan_json(**batch), std::string(raw_export::types::kRecipeVersion)});
       },
       text(move_batches::kRawExportDiffers)},
      {"a file joined a logical item", [](Scene& s) { s.media("item-b", "item-b-sidecar", s.src + "/b.xmp"); },
       text("Companion membership changed. Scan and review again before moving this logical item.")},
      {"a file of a logical item went missing",
       [](Scene& s) { s.run("UPDATE media_files SET missing=1 WHERE id='item-c-file'"); },
       text("Companion membership changed. Scan and review again before moving this logical item.")},
      // Made by someone else after the preview: not a folder of this review.
      {"a planned folder appeared", [](Scene& s) { fs::create_directories(s.trip); },
       [](Scene& s) { return not_owned(s.out); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    // The batch is previewed first and the stale state made after, in a fresh scene for each case.
    auto batch = s.batch({"item-a", "item-b", "item-c"});
    c.stale(s);
    auto checked = s.validate(batch.id);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), c.refusal(s));
  }
}

TEST(BatchValidation, ComparesTheExecutionWithoutWhatAMoveChanges) {
  using Execution = execution::Execution;
  struct Case {
    const char* name;
    std::function<void(Execution&)> differ;
    bool passes;
  };
  // Only run-time fields change in the first case, so it passes; each later case changes one
  // planned field and must be refused.
  const Case cases[] = {
      {"status, errors, phases, states, counts of a run",
       [](Execution& e) {
         e.status = execution::Status::Applying;
         e.error = "x";
         e.undoStatus = execution::UndoStatus::Undone;
         e.removedSourceFolders = 3;
         e.cleanupWarnings = {"w"};
         e.operations[1].phase = execution::Phase::Committed;
         e.operations[1].state = execution::OperationState::Committed;
         e.operations[1].error = "y";
       },
       true},
      {"a destination", [](Execution& e) { e.operations[0].destination += "x"; }, false},
      {"a source identity", [](Execution& e) { e.operations[1].sourceIdentity = "unix:1:2"; }, false},
      {"a content hash", [](Execution& e) { e.operations[2].sha256 = std::string(64, 'f'); }, false},
      {"a size", [](Execution& e) { e.operations[0].sizeBytes += 1; }, false},
      {"an ordinal", [](Execution& e) { std::swap(e.operations[0].ordinal, e.operations[1].ordinal); }, false},
      {"a planned folder", [](Execution& e) { e.directories.pop_back(); }, false},
      {"a conflict", [](Execution& e) { e.conflicts.push_back("c"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    // The live execution is the stored one; the bound snapshot differs.
    auto batch = s.batch({"item-a", "item-b", "item-c"}, [&](move_batches::Binding& b) { c.differ(b.execution); });
    auto checked = s.validate(batch.id);
    if (c.passes) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      // Every planned difference gives the same sentence, kMembershipDiffers.
      EXPECT_EQ(checked.error(), move_batches::kMembershipDiffers);
    }
  }
}

TEST(BatchValidation, ABoundRawPlanMustBeTheStoredOne) {
  Scene s;
  // Bound with a plan, stored without one.
  auto batch = s.batch({"item-a"}, [](move_batches::Binding& b) {
    b.raw_export_plan = common::json::parse(raw_plan_json("x")).value();
  });
  auto checked = s.validate(batch.id);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), move_batches::kRawExportDiffers);

  // The same plan on both sides passes.
  Scene t;
  std::string id;
  // The id is captured inside the callback so the bound plan and the stored plan are built from
  // the batch's own execution id, giving identical text.
  auto bound = t.batch({"item-a"}, [&](move_batches::Binding& b) {
    id = b.execution.id;
    b.raw_export_plan = common::json::parse(raw_plan_json(id)).value();
  });
  t.run("INSERT INTO raw_export_plans(execution_id,plan_json,recipe_version) VALUES(?1,?2,?3)",
        {id, raw_plan_json(id), std::string(raw_export::types::kRecipeVersion)});
  auto same = t.validate(bound.id);
  EXPECT_TRUE(same) << same.error();
}

// The engine applies one batch, then a second that relies on the folders the
// first created; a batch of items already moved is refused until the move
// that moved them is undone.
TEST(BatchValidation, TheEngineAppliesBatchesOneAfterAnother) {
  Scene s;
  auto first = s.batch({"item-a"});
  auto applied = s.apply(first.id);
  ASSERT_TRUE(applied) << applied.error();
  ASSERT_EQ(execution::to_text(applied->status), "APPLIED");
  EXPECT_TRUE(s.present("NORVALE/Trip/a.jpg"));

  // The rest of the review: NORVALE/Trip is inherited and owned.
  auto rest = s.batch({"item-b", "item-c"});
  // Trip already exists after the first batch, so the rest plans only the Party folder.
  EXPECT_EQ(rest.directories, std::vector<std::string>{s.party});
  auto inherited = move_batches::inherited_directories_conn(s.conn, rest.id);
  ASSERT_TRUE(inherited) << inherited.error();
  // Two inherited folders, the output folder first and Trip below it second.
  ASSERT_EQ(inherited->size(), 2u);
  EXPECT_EQ((*inherited)[0].path, s.out);
  EXPECT_EQ((*inherited)[1].path, s.trip);

  // A batch that moves item-a again is refused, and nothing moves.
  auto again = s.batch({"item-a", "item-b"});
  auto held = s.validate(again.id);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), move_batches::kAlreadyCompleted);
  EXPECT_FALSE(s.apply(again.id));
  EXPECT_TRUE(s.present("b.jpg"));

  auto moved = s.apply(rest.id);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(execution::to_text(moved->status), "APPLIED");
  // Both batches together placed all three files.
  for (const char* f : {"NORVALE/Trip/a.jpg", "NORVALE/Trip/b.jpg", "NORVALE/Party/c.jpg"}) EXPECT_TRUE(s.present(f)) << f;
}

TEST(BatchValidation, AnUndoneBatchNoLongerHoldsItsItems) {
  Scene s;
  auto first = s.batch({"item-a"});
  ASSERT_TRUE(s.apply(first.id));
  auto again = s.batch({"item-a"});
  auto held = s.validate(again.id);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), move_batches::kAlreadyCompleted);

  // Applying the inverse of the first batch brings a.jpg back, after which a new batch of item-a
  // validates.
  auto undo = execution::undo::inverse_preview(s.project(), first.id, false);
  ASSERT_TRUE(undo) << undo.error();
  auto undone = s.apply(undo->id);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_TRUE(s.present("a.jpg"));
  auto fresh = s.batch({"item-a"});
  auto checked = s.validate(fresh.id);
  EXPECT_TRUE(checked) << checked.error();
}

TEST(BatchValidation, AnInheritedFolderMustKeepItsIdentity) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> replace;
    std::function<std::string(Scene&)> refusal;
  };
  const Case cases[] = {
      {"replaced by a folder of the same name",
       [](Scene& s) {
         // The original Trip, with a.jpg in it, is kept aside, and the new Trip gets a different
         // identity from the one recorded.
         fs::rename(s.trip, s.src + "/Trip-old");
         fs::create_directories(s.trip);
       },
       [](Scene&) { return std::string(move_batches::kInheritedChanged); }},
      {"replaced by a symbolic link",
       [](Scene& s) {
         fs::rename(s.trip, s.src + "/Trip-old");
         // The link reaches the same folder contents but is refused as a link, with the link
         // sentence.
         fs::create_directory_symlink(s.src + "/Trip-old", s.trip);
       },
       [](Scene& s) { return "Symbolic link in execution path: " + s.trip; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    // The first batch is applied so that Trip becomes an inherited folder of the rest.
    ASSERT_TRUE(s.apply(s.batch({"item-a"}).id));
    auto rest = s.batch({"item-b", "item-c"});
    c.replace(s);
    auto checked = s.validate(rest.id);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), c.refusal(s));
    // The engine refuses it too (its own preflight may see the change first).
    EXPECT_FALSE(s.apply(rest.id));
    // b.jpg and c.jpg still sit in the source, so the refused batch moved nothing.
    EXPECT_TRUE(s.present("b.jpg"));
    EXPECT_TRUE(s.present("c.jpg"));
  }
}

}  // namespace

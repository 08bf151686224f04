// Deleting a saved review's history: what goes, what stays, and that any
// failure leaves every row and every trigger as it was.
#include <gtest/gtest.h>

#include <functional>

#include "execution/move_test_support.hpp"
#include "history_support.hpp"
#include "raw_export/jobs.hpp"
#include "sort_session/hooks.hpp"
#include "sort_session/purge.hpp"
#include "store/image_cache_lock.hpp"
#include "store/job_slot.hpp"

namespace {

namespace fs = std::filesystem;
namespace purge = sort_session::purge;
using history_test::Remembered;
using State = raw_export::types::State;

// This is the refusal expected when any execution of the project, even another folder's, is still
// APPLYING.
constexpr const char* kInterrupted = "Resolve the interrupted Apply before changing review decisions or scanning";

// Two folders of one project with their whole history:
//   a: sessions a-old and a-new (active); a-move (applied, RAW export done)
//      undone by a-undo; a-by-path, a preview whose only file left the
//      folder's inventory but comes from the folder
//   b: session b-s; b-move (applied, RAW export done) and b-preview
//   mixed, a preview moving files of both folders, and empty, a preview
//   without operations: neither belongs to a.
void two_folders(Remembered& r) {
  // Sessions are given as id, root, whether active, and an order number. Both of a's sessions are
  // deleted together later, whichever one is named.
  r.session("a-old", "a", false, 1);
  r.session("a-new", "a", true, 2);
  r.session("b-s", "b", false, 3);
  r.scan_run("run-a", "a");
  r.scan_run("run-b", "b");
  const std::string a = r.a_path.string(), b = r.b_path.string();
  // Executions are given as id, session, status and the (file, folder) pairs they move. a-undo and
  // a-by-path belong to folder a only through the folder of their files, since their session ids
  // are not a's.
  r.execution("a-move", "a-old", "APPLIED", {{"a-one", a}, {"a-two", a}});
  r.move_rows("a-move");
  r.raw_job("a-move", State::Completed);
  r.execution("a-undo", "undo-of-a-move", "APPLIED", {{"a-one", a}, {"a-two", a}});
  r.undo_link("a-move", "a-undo");
  r.execution("a-by-path", "elsewhere", "PREVIEW", {{"long-gone", a}});
  r.execution("b-move", "b-s", "APPLIED", {{"b-one", b}});
  r.move_rows("b-move");
  r.raw_job("b-move", State::Completed);
  r.execution("b-preview", "b-s", "PREVIEW", {{"b-one", b}});
  r.execution("mixed", "elsewhere", "PREVIEW", {{"a-two", a}, {"b-one", b}});
  r.execution("empty", "elsewhere", "PREVIEW");
  // A real file in folder a checks that deleting the history never touches the photos themselves.
  r.dir.write("a/IMG_0001.jpg", "a photo");
}

// The fixture is itself a Remembered, so project, conn, status, count, contents, triggers and
// cached are used directly.
class History : public ::testing::Test, public Remembered {
 protected:
  void SetUp() override {
    // These hooks let stored RAW export jobs be read. TearDown puts the default hooks back so
    // later tests start without them.
    raw_export::jobs::install_hooks();
    two_folders(*this);
  }
  void TearDown() override { sort_session::hooks::installed() = sort_session::hooks::defaults(); }
};

// Preparing invalidates only the preview tied to folder a; the applied move keeps its status, and
// previews of b, of both folders or of none stay PREVIEW.
TEST_F(History, PrepareMarksOnlyTheFoldersPreviewsStale) {
  auto prepared = purge::prepare_delete(project, "a-new");
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(status("a-by-path"), "INVALIDATED");
  EXPECT_EQ(status("a-move"), "APPLIED");
  for (const char* other : {"b-preview", "mixed", "empty"}) EXPECT_EQ(status(other), "PREVIEW") << other;
}

// Naming a-old deletes every session of root a, a-new included, along with a's executions, jobs,
// root, media files and cached images. Each count of 1 below is b's surviving row, and "(none)"
// means no row is left.
TEST_F(History, DeletingRemovesEverythingOfTheFolderAndNothingElse) {
  const auto triggers_before = triggers();
  ASSERT_TRUE(purge::prepare_delete(project, "a-old"));
  auto deleted = purge::delete_history(project, "a-old");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(common::json::write(deleted->to_json()), R"({"deletedSessionIds":["a-old","a-new"]})");

  struct Left {
    std::string sql;
    int64_t rows;
  } left[] = {
      {"SELECT COUNT(*) FROM sort_sessions", 1},
      {"SELECT COUNT(*) FROM sort_adjustments", 1},
      {"SELECT COUNT(*) FROM sort_edit_history", 1},
      {"SELECT COUNT(*) FROM sort_edit_redo_history", 1},
      {"SELECT COUNT(*) FROM sort_scan_evidence", 1},
      {"SELECT COUNT(*) FROM raw_export_settings", 1},
      {"SELECT COUNT(*) FROM sort_sessions WHERE root_id='a'", 0},
      {"SELECT COUNT(*) FROM execution_journal WHERE execution_id='b-move'", 1},
      {"SELECT COUNT(*) FROM execution_journal", 1},
      {"SELECT COUNT(*) FROM execution_directories", 1},
      {"SELECT COUNT(*) FROM execution_source_directories", 1},
      {"SELECT COUNT(*) FROM execution_move_history", 1},
      {"SELECT COUNT(*) FROM execution_undo_links", 0},
      {"SELECT COUNT(*) FROM raw_export_plans WHERE execution_id='b-move'", 1},
      {"SELECT COUNT(*) FROM raw_export_plans", 1},
      {"SELECT COUNT(*) FROM raw_export_jobs", 1},
      {"SELECT COUNT(*) FROM raw_export_outputs", 1},
      {"SELECT COUNT(*) FROM preparation_runs WHERE root_id='b'", 1},
      {"SELECT COUNT(*) FROM preparation_runs", 1},
      {"SELECT COUNT(*) FROM library_roots", 1},
      // The root's media files and their evidence follow the root.
      {"SELECT COUNT(*) FROM media_files", 1},
      {"SELECT COUNT(*) FROM media_files WHERE id='b-one'", 1},
  };
  for (const auto& l : left) EXPECT_EQ(count(l.sql), l.rows) << l.sql;
  for (const char* gone : {"a-move", "a-undo", "a-by-path"}) EXPECT_EQ(status(gone), "(none)") << gone;
  EXPECT_EQ(status("b-move"), "APPLIED");
  // The deletes ran with the invalidation triggers away: other folders'
  // previews are still good.
  for (const char* kept : {"b-preview", "mixed", "empty"}) EXPECT_EQ(status(kept), "PREVIEW") << kept;
  EXPECT_EQ(triggers(), triggers_before);
  EXPECT_EQ(cached(), (std::vector<std::string>{"previews/b-one-1600.jpg", "thumbnails/b-one.jpg"}));
  EXPECT_EQ(test_support::read_file(a_path / "IMG_0001.jpg"), "a photo") << "the folder's own files stay";
}

// Each ordered delete, made to fail by a trigger of the test, and the cache
// removal made to fail by an immutable folder: the whole history stays, and
// every suspended trigger is back exactly as it was.
TEST_F(History, AFailureAtAnyStepLeavesEveryRowAndTriggerAsItWas) {
  // Each table gets a trigger that aborts any delete on it. The purge must fail with that
  // trigger's message, and must leave every row, every trigger and the cached images unchanged, so
  // no delete or removal takes effect before all deletes have succeeded.
  const char* tables[] = {"execution_move_history", "raw_export_outputs",    "raw_export_jobs",
                          "raw_export_plans",       "execution_undo_links",  "execution_journal",
                          "execution_directories",  "execution_source_directories", "execution_snapshots",
                          "sort_adjustments",       "sort_edit_history",     "sort_edit_redo_history",
                          "sort_scan_evidence",     "raw_export_settings",   "sort_sessions",
                          "preparation_runs",       "library_roots"};
  const auto images = cached();
  for (const char* table : tables) {
    SCOPED_TRACE(table);
    const std::string refusal = std::string("CREATE TRIGGER test_refuses BEFORE DELETE ON ") + table +
                                " BEGIN SELECT RAISE(ABORT,'refused by the test'); END";
    ASSERT_TRUE(conn.exec(refusal));
    const auto rows = contents();
    const auto schema = triggers();
    auto deleted = purge::delete_history(project, "a-new");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), "refused by the test");
    EXPECT_EQ(contents(), rows);
    EXPECT_EQ(triggers(), schema);
    EXPECT_EQ(cached(), images) << "the images go only after every delete";
    ASSERT_TRUE(conn.exec("DROP TRIGGER test_refuses"));
  }

  const auto rows = contents();
  const auto schema = triggers();
  // An unwritable thumbnails folder makes the image removal fail after the deletes; the rows and
  // triggers must still be untouched. The test is skipped where the process could write there
  // anyway.
  move_test::Unwritable locked(project / "cache/thumbnails");
  if (!locked.effective()) GTEST_SKIP() << "this file system cannot make a folder unwritable for root";
  auto deleted = purge::delete_history(project, "a-new");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().starts_with("Could not remove cached images: ")) << deleted.error();
  EXPECT_EQ(contents(), rows);
  EXPECT_EQ(triggers(), schema);
}

TEST_F(History, RefusalsOfBothStepsChangeNothing) {
  // The expected texts come from the same JSON reader fed a truncated snapshot and a job holding
  // only an id, so they match the reader's own wording.
  const std::string unreadable_snapshot = common::json::from_text<execution::Execution>("{").error();
  const std::string unreadable_job = common::json::from_text<raw_export::types::Job>(R"({"id":"j"})").error();
  // An applied move with move rows but no RAW export job row: a move whose export never started.
  auto unstarted = [](Remembered& r, const std::string& id, const std::string& session, const fs::path& folder,
                      const std::string& media) {
    r.execution(id, session, "APPLIED", {{media, folder.string()}});
    r.move_rows(id);
  };
  struct Case {
    std::string name;
    std::function<void(Remembered&)> setup;
    std::string error;  // empty: both steps succeed
  };
  std::vector<Case> cases = {
      {"completed export", [](Remembered&) {}, ""},
      {"unknown session", [](Remembered&) {}, "This saved review is unavailable."},
      {"export never started", [&](Remembered& r) { unstarted(r, "a-later", "a-new", r.a_path, "a-two"); },
       purge::kPendingRawExport},
      {"export never started, move undone",
       [&](Remembered& r) {
         unstarted(r, "a-later", "a-new", r.a_path, "a-two");
         r.execution("a-later-undo", "undo-of-a-later", "APPLIED", {{"a-two", r.a_path.string()}});
         r.undo_link("a-later", "a-later-undo");
       },
       ""},
      {"another folder's export never started", [&](Remembered& r) { unstarted(r, "b-later", "b-s", r.b_path, "b-one"); },
       ""},
      {"undo link across folders", [](Remembered& r) { r.undo_link("b-move", "a-by-path"); }, purge::kLinksSpanFolders},
      {"another folder's snapshot unreadable",
       [](Remembered& r) {
         r.run("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES('bad','b-s','{','APPLIED')");
       },
       unreadable_snapshot},
      {"unreadable export job",
       [](Remembered& r) { r.run("UPDATE raw_export_jobs SET job_json='{\"id\":\"j\"}' WHERE execution_id='a-move'"); },
       unreadable_job},
      {"interrupted move of another folder", [](Remembered& r) { r.execution("b-applying", "b-s", "APPLYING"); },
       kInterrupted},
  };
  // Every job state except Completed counts as an export still pending, so each of these refuses
  // the purge.
  for (State state : {State::Queued, State::Running, State::Cancelling, State::Cancelled, State::Partial,
                      State::Interrupted}) {
    raw_export::types::Job job;
    job.id = "job-a-move";
    job.moveExecutionId = "a-move";
    job.state = state;
    cases.push_back({"export " + std::string(raw_export::types::name(state)),
                     [text = common::json::to_text(job)](Remembered& r) {
                       r.run("UPDATE raw_export_jobs SET job_json=?1 WHERE execution_id='a-move'", {text});
                     },
                     purge::kPendingRawExport});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a project of its own, so one case's setup or deletes never reach another.
    Remembered r;  // each case on a project of its own
    two_folders(r);
    c.setup(r);
    // Only the "unknown session" case asks for an id that matches no session.
    const std::string id = c.name == "unknown session" ? "nobody" : "a-new";
    const auto rows = r.contents();
    auto prepared = purge::prepare_delete(r.project, id);
    auto deleted = purge::delete_history(r.project, id);
    // On success, root a is gone. On a refusal, prepare and delete fail with the same message and
    // leave every row as it was, even after prepare has run.
    if (c.error.empty()) {
      EXPECT_TRUE(prepared) << prepared.error();
      EXPECT_TRUE(deleted) << (deleted ? "" : deleted.error());
      EXPECT_EQ(r.count("SELECT COUNT(*) FROM library_roots WHERE id='a'"), 0);
    } else {
      ASSERT_FALSE(prepared);
      EXPECT_EQ(prepared.error(), c.error);
      ASSERT_FALSE(deleted);
      EXPECT_EQ(deleted.error(), c.error);
      EXPECT_EQ(r.contents(), rows);
    }
  }
}

// The id is checked before any guard, so a blank id is refused even while the store lock is held.
// Then the store lock, the image cache read lock and the job slot each refuse in turn. Once all
// three are released, the delete succeeds on unchanged rows.
TEST_F(History, GuardsAreTakenInOrderAndABlankIdTakesNone) {
  const auto rows = contents();
  {
    auto lock = store::lock(project);
    ASSERT_TRUE(lock);
    auto blank = purge::delete_history(project, " \t");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "Session ID is required") << "checked before any lock";
    auto locked = purge::delete_history(project, "a-new");
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "Another Norvale operation is using this workspace. Please wait and try again.");
  }
  {
    auto reading = store::image_cache_lock::read(project);
    ASSERT_TRUE(reading);
    auto busy = purge::delete_history(project, "a-new");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "Image previews are still being generated; retry shortly");
  }
  {
    auto slot = store::job_slot::reserve(project);
    ASSERT_TRUE(slot);
    auto scanning = purge::delete_history(project, "a-new");
    ASSERT_FALSE(scanning);
    EXPECT_EQ(scanning.error(), "A scan is already running");
  }
  EXPECT_EQ(contents(), rows);
  EXPECT_TRUE(purge::delete_history(project, "a-new"));
}

// Without RAW export built in, no stored job can be read, so none is taken
// for finished.
TEST_F(History, AnUnreadableJobKindIsNeverTakenForFinished) {
  // With the default hooks, the stored job cannot be read, so the completed export of a-move still
  // counts as pending.
  sort_session::hooks::installed() = sort_session::hooks::defaults();
  auto deleted = purge::delete_history(project, "a-new");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), purge::kPendingRawExport);
}

// suspend_triggers drops triggers and returns their creation texts in name order: Keep takes the
// 17 invalidate_ triggers, and Include also takes the two named protective ones, giving 19.
// restore_triggers runs those texts again.
TEST_F(History, TriggersAreSuspendedAndRestoredByName) {
  const auto before = triggers();
  struct Case {
    purge::Protective protective;
    size_t count;
  } cases[] = {{purge::Protective::Keep, 17}, {purge::Protective::Include, 19}};
  for (const auto& c : cases) {
    auto tx = common::sqlite::Transaction::immediate(conn);
    ASSERT_TRUE(tx);
    auto kept = purge::suspend_triggers(conn, c.protective);
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_EQ(kept->size(), c.count);
    std::vector<std::string> expected;
    for (const auto& [name, sql] : before)
      if (name.starts_with("invalidate_") ||
          (c.protective == purge::Protective::Include &&
           (name == "raw_export_plan_immutable_delete" || name == "execution_undo_link_retained")))
        expected.push_back(sql);
    EXPECT_EQ(*kept, expected) << "creation texts in name order";
    EXPECT_EQ(triggers().size(), before.size() - c.count);
    ASSERT_TRUE(purge::restore_triggers(conn, *kept));
    EXPECT_EQ(triggers(), before);
    ASSERT_TRUE(tx->commit());
  }

  // The first text that fails ends the restore; the rest are not run.
  auto tx = common::sqlite::Transaction::immediate(conn);
  ASSERT_TRUE(tx);
  auto kept = purge::suspend_triggers(conn, purge::Protective::Keep);
  ASSERT_TRUE(kept);
  // The first trigger is recreated, the nonsense text fails, and the third is never run. That
  // leaves one trigger back out of 17, until the rollback restores all of them.
  std::vector<std::string> broken = {kept->at(0), "CREATE TRIGGER nonsense", kept->at(1)};
  auto restored = purge::restore_triggers(conn, broken);
  ASSERT_FALSE(restored);
  EXPECT_EQ(triggers().size(), before.size() - 17 + 1);
  ASSERT_TRUE(tx->rollback());
  EXPECT_EQ(triggers(), before) << "a rollback brings the dropped triggers back";
}

}  // namespace

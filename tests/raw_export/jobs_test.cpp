// Export jobs on a real project after a move: the state machine through real
// job threads, cancel and resume, the crash windows of one file, Undo, and
// the refusals of start.
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "execution/hooks.hpp"
#include "export_fixture.hpp"
#include "store/job_slot.hpp"

namespace {

using namespace export_test;
namespace jobs = raw_export::jobs;

// One line per emitted job: the state name, then each result's status, for example "running
// exported pending".
std::vector<std::string> states(const std::vector<Job>& events) {
  std::vector<std::string> out;
  for (const auto& job : events) {
    std::string line(raw_export::types::name(job.state));
    for (const auto& r : job.results) line += " " + std::string(raw_export::types::name(r.status));
    out.push_back(line);
  }
  return out;
}

using RawExportJobs = MovedProject;

// Two files give six events: one at the start, a running and an exported event for each file, and
// the final completed one.
TEST_F(RawExportJobs, TwoFilesExportWithSixEventsAndLeaveNoTemporary) {
  auto a = move_raw("IMG_0001.DNG", "raw one");
  auto b = move_raw("IMG_0002.DNG", "raw two");
  apply({a, b});
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->state, State::Running);
  const Job done = finished(started->id);
  EXPECT_EQ(done.state, State::Completed);
  EXPECT_EQ(done.completedFiles, 2u);
  EXPECT_EQ(states(events_.all()),
            (std::vector<std::string>{"running pending pending", "running running pending",
                                      "running exported pending", "running exported running",
                                      "running exported exported", "completed exported exported"}));
  for (const auto& planned : {a, b}) {
    EXPECT_EQ(slurp(planned.outputPath), kRendered);
  }
  EXPECT_EQ(done.results[0].outputPath, a.outputPath);
  // 5 bytes is the length of kRendered.
  EXPECT_EQ(done.results[0].outputBytes, 5u);
  // Both files belong to group "Group", so there is a single output directory.
  EXPECT_EQ(done.outputDirectories, (std::vector<std::string>{fs::path(a.outputPath).parent_path().string()}));
  EXPECT_TRUE(hidden_temporaries(fs::path(a.outputPath).parent_path()).empty());
  // A completed job is only re-checked: no thread, the guard given back.
  auto again = start();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->state, State::Completed);
  EXPECT_FALSE(jobs::active(again->id));
  EXPECT_FALSE(activity_.exporting());
}

// The user's "img_0001.JPG" differs from the planned "IMG_0001.jpg" only in case. It still counts
// as taken, so the export gets the " (1)" suffix and leaves the user's bytes untouched.
TEST_F(RawExportJobs, ANameTakenAfterThePreviewGetsTheNextFreeName) {
  auto a = move_raw("IMG_0001.DNG", "raw one");
  apply({a});
  write(fs::path(a.outputPath).parent_path() / "img_0001.JPG", "the user's own");
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  const Job done = finished(started->id);
  const fs::path expected = fs::path(a.outputPath).parent_path() / "IMG_0001 (1).jpg";
  EXPECT_EQ(done.results[0].outputPath, expected.string());
  EXPECT_EQ(slurp(expected), kRendered);
  EXPECT_EQ(slurp(fs::path(a.outputPath).parent_path() / "img_0001.JPG"), "the user's own");
}

TEST_F(RawExportJobs, CancelDuringARenderEndsCancelledAndResumeExportsAgain) {
  auto a = move_raw("IMG_0001.DNG", "raw one");
  apply({a});
  use_renderer(std::make_shared<FakeRenderer>(nlohmann::json{{"sleep", 30}}));
  // The stand-in answers capabilities only after its sleep too; the job
  // would wait, so the probe uses a quick one.
  auto slow = fake_;
  auto quick = std::make_shared<FakeRenderer>();
  const fs::path helpers = tmp_ / "helpers";
  // first is captured by reference and flipped by the mutable lambda. The first renderer_setup
  // call gets the quick program; every later one, the render included, gets the one that sleeps 30
  // seconds.
  bool first = true;
  raw_export::services().renderer_setup = [&, slow, quick,
                                           helpers]() mutable -> common::Result<raw_export::renderer::Setup> {
    auto program = first ? quick : slow;
    first = false;
    return raw_export::renderer::Setup{{"raw-fake", program->bytes}, helpers, std::chrono::seconds(300)};
  };
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  // A second start of the running job answers it; the guard it brought is
  // given back at once.
  store::app_runtime::Activity other;
  // A separate Activity supplies a second guard, since activity_ is already held by the running
  // job.
  auto second_guard = other.begin_export();
  ASSERT_TRUE(second_guard);
  auto twice = jobs::start(std::move(*second_guard), project_, move_.id, events_.emit());
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(twice->id, started->id);
  EXPECT_EQ(twice->state, State::Running);
  EXPECT_FALSE(other.exporting());
  while (events_.all().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto cancelling = jobs::cancel(project_, started->id);
  ASSERT_TRUE(cancelling) << cancelling.error();
  EXPECT_EQ(cancelling->state, State::Cancelling);
  const Job done = finished(started->id);
  EXPECT_EQ(done.state, State::Cancelled);
  EXPECT_EQ(done.results[0].status, ResultStatus::Cancelled);
  EXPECT_EQ(done.results[0].error, std::optional<std::string>(jobs::kCancelled));
  // A cancelled render leaves no output at the planned path.
  EXPECT_FALSE(fs::exists(a.outputPath));

  // Cancelling a job without a thread answers its stored state.
  auto idle = jobs::cancel(project_, started->id);
  ASSERT_TRUE(idle) << idle.error();
  EXPECT_EQ(idle->state, State::Cancelled);

  // With a renderer that answers at once, resume can finish the same job.
  use_renderer(std::make_shared<FakeRenderer>());
  auto resumed = resume(started->id);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(resumed->state, State::Running);
  const Job again = finished(started->id);
  EXPECT_EQ(again.state, State::Completed);
  EXPECT_EQ(slurp(a.outputPath), kRendered);
}

// A job killed at the windows that matter, then brought back by status (as
// the page's polling does after a restart).
TEST_F(RawExportJobs, AJobKilledAfterTheRecordOrAfterTheRenameIsRestoredFromTheDisk) {
  auto a = move_raw("IMG_0001.DNG", "raw one");
  auto b = move_raw("IMG_0002.DNG", "raw two");
  auto c = move_raw("IMG_0003.DNG", "raw three");
  auto d = move_raw("IMG_0004.DNG", "raw four");
  apply({a, b, c, d});
  auto made = start();
  ASSERT_TRUE(made) << made.error();
  const Job done = finished(made->id);
  ASSERT_EQ(done.state, State::Completed);

  // a: renamed into place, the job not saved since. b: the record and a
  // complete temporary, nothing published. c: the record written, the bytes
  // never reached the temporary. d: as c, but its temporary has since been
  // replaced by another file of the same name.
  const fs::path folder = fs::path(a.outputPath).parent_path();
  // Reads the job's stored output record for one file, whose tempPath names that file's temporary.
  auto record_of = [&](const raw_export::types::PlannedFile& f) {
    auto record = jobs::output(conn_, done, f.mediaFileId);
    EXPECT_TRUE(record && *record);
    return **record;
  };
  const auto record_b = record_of(b), record_c = record_of(c), record_d = record_of(d);
  // b: the published output is moved back to its temporary, giving a complete temporary that was
  // never published.
  fs::rename(b.outputPath, record_b.tempPath);
  fs::rename(c.outputPath, record_c.tempPath);
  // c: the temporary exists but is empty, as if the bytes never arrived.
  fs::resize_file(record_c.tempPath, 0);
  // (The new file is made while the old one still holds its inode.)
  write(record_d.tempPath, "");
  // d: the published file is gone, and only the replacement temporary written just above remains.
  fs::remove(d.outputPath);
  // The saved job pretends a crash: still Running, every result Pending with no output, and the
  // first file mid-render.
  Job crashed = done;
  crashed.state = State::Running;
  for (auto& r : crashed.results) {
    r.status = ResultStatus::Pending;
    r.outputPath.reset();
    r.outputBytes.reset();
  }
  crashed.results[0].status = ResultStatus::Running;
  ASSERT_TRUE(jobs::save(conn_, crashed));

  // While another operation holds the workspace lock, the job is answered as stored.
  {
    auto held = store::lock(project_);
    ASSERT_TRUE(held);
    auto busy = jobs::status(project_, done.id);
    ASSERT_TRUE(busy) << busy.error();
    EXPECT_EQ(busy->state, State::Running);
  }
  // Without the lock, status rebuilds the job from disk. a is found published with 5 bytes, so it
  // counts as the one completed file.
  auto polled = jobs::status(project_, done.id);
  ASSERT_TRUE(polled) << polled.error();
  EXPECT_EQ(polled->state, State::Interrupted);
  EXPECT_EQ(polled->results[0].status, ResultStatus::Exported);
  EXPECT_EQ(polled->results[0].outputBytes, 5u);
  EXPECT_EQ(polled->results[1].status, ResultStatus::Pending);
  // c's cut-short temporary goes with its record, so c renders again.
  EXPECT_EQ(polled->results[2].status, ResultStatus::Pending);
  EXPECT_FALSE(fs::exists(record_c.tempPath));
  auto forgotten = jobs::output(conn_, done, c.mediaFileId);
  ASSERT_TRUE(forgotten);
  EXPECT_FALSE(forgotten->has_value());
  EXPECT_EQ(polled->results[3].status, ResultStatus::Failed);
  EXPECT_EQ(polled->results[3].error, std::optional<std::string>(jobs::kRecordChanged));
  EXPECT_EQ(polled->completedFiles, 1u);

  // Resuming publishes b from its temporary without rendering (the renderer
  // now fails every render), renders c again (and fails it), and never
  // touches d's file.
  use_renderer(std::make_shared<FakeRenderer>(nlohmann::json{
      {"reply", R"({"formats":["jpg"],"id":"$ID"})"}}));
  auto resumed = resume(done.id);
  ASSERT_TRUE(resumed) << resumed.error();
  const Job after = finished(done.id);
  EXPECT_EQ(after.state, State::Partial);
  EXPECT_EQ(after.results[1].status, ResultStatus::Exported);
  EXPECT_EQ(slurp(b.outputPath), kRendered);
  EXPECT_EQ(after.results[2].status, ResultStatus::Failed);
  EXPECT_NE(after.results[2].error, std::optional<std::string>(jobs::kRecordChanged));
  EXPECT_EQ(after.results[3].status, ResultStatus::Failed);
  EXPECT_FALSE(fs::exists(d.outputPath));
  EXPECT_TRUE(fs::exists(record_d.tempPath)) << "a temporary that is no longer ours stays where it is";
  // Only d's replacement temporary is left behind. b's temporary was published and c's was
  // removed.
  EXPECT_EQ(hidden_temporaries(folder), std::vector<fs::path>{record_d.tempPath});

  // With a working renderer, c is exported after all.
  use_renderer(std::make_shared<FakeRenderer>());
  ASSERT_TRUE(resume(done.id));
  const Job last = finished(done.id);
  EXPECT_EQ(last.results[2].status, ResultStatus::Exported);
  EXPECT_EQ(slurp(c.outputPath), kRendered);
  // Still 1: c's new temporary was published, so only d's remains.
  EXPECT_EQ(hidden_temporaries(folder).size(), 1u);
}

TEST_F(RawExportJobs, ARenderFailureFailsThatFileAndTheJobEndsPartial) {
  auto a = move_raw("IMG_0001.DNG", "raw one");
  apply({a});
  // The reply lacks a recipe version, so the render fails with the mismatch message below.
  use_renderer(std::make_shared<FakeRenderer>(nlohmann::json{{"reply", R"({"formats":["jpg"],"id":"$ID"})"}}));
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  const Job done = finished(started->id);
  EXPECT_EQ(done.state, State::Partial);
  EXPECT_EQ(done.results[0].status, ResultStatus::Failed);
  EXPECT_EQ(done.results[0].error, std::optional<std::string>("RAW helper recipe version mismatch."));
  // Not even the "RAW Export" folder is created when the only render fails.
  EXPECT_FALSE(fs::exists(fs::path(a.outputPath).parent_path()));
}

// The planned files are checked on the job's thread: start answers at once,
// and a RAW edited since the move stops the job before anything is rendered.
TEST_F(RawExportJobs, AnEditedRawIsCaughtOnTheJobThreadBeforeAnyRender) {
  auto a = move_raw("IMG_0001.DNG", "raw one");
  auto b = move_raw("IMG_0002.DNG", "raw two");
  apply({a, b});
  // "edited!" has the same 7 bytes as "raw two", so the change is not visible in the size alone.
  write(b.movedRawPath, "edited!");  // same file, other bytes
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->state, State::Running);
  const Job done = finished(started->id);
  EXPECT_EQ(done.state, State::Partial);
  // a stays Pending: the check of b stops the job before anything is rendered.
  EXPECT_EQ(done.results[0].status, ResultStatus::Pending);
  EXPECT_EQ(done.results[1].status, ResultStatus::Failed);
  EXPECT_EQ(done.results[1].error, std::optional<std::string>("Moved RAW changed or is unavailable."));
  EXPECT_FALSE(fs::exists(a.outputPath));
}

TEST_F(RawExportJobs, StartRefusals) {
  // Each case on a fresh project; the arrangement runs after the move.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"not applied", jobs::kNotEligible},
      {"undone", jobs::kNotEligible},
      {"no plan", jobs::kNoExports},
      {"other recipe", "This export recipe changed. Review the photos again."},
      {"format missing", "Export format unavailable"},
      {"renderer broken", "RAW helper failed."},
      {"destination replaced", "Destination volume or folder changed."},
      {"workspace busy", "Another Norvale operation is using this workspace. Please wait and try again."},
      {"slot taken", store::job_slot::kSlotTaken},
  };
  int index = 0;
  for (const auto& [name, error] : expected) {
    SCOPED_TRACE(name);
    ++index;
    // Each case gets a fresh project folder, but source_ and dest_root_ stay the fixture's. RAWs
    // are named after the move id, for example "IMG_move-1.DNG", so the cases don't collide.
    test_support::TempDir other;
    project_ = other / "project";
    auto c = store::connect(project_);
    ASSERT_TRUE(c);
    conn_ = std::move(*c);
    run("INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) VALUES('root',?1,'UNSORTED','2024','2024')",
        {source_.string()});
    // Each case uses a new move id from move-1 to move-9. move_raw's ordinals restart at 0 because
    // operations is emptied here.
    move_ = {};
    move_.id = "move-" + std::to_string(index);
    move_.planId = "plan";
    auto a = move_raw("IMG_" + move_.id + ".DNG", "raw");
    apply({a}, name != "no plan");
    use_renderer(std::make_shared<FakeRenderer>());
    // The lock and the slot live until the end of the iteration, so they are held while start
    // runs.
    std::optional<store::ExecutionLock> lock;
    std::optional<store::job_slot::JobGuard> slot;
    if (name == "not applied") run("UPDATE execution_snapshots SET status='INVALIDATED' WHERE id=?1", {move_.id});
    if (name == "undone") {
      execution::Execution undo;
      undo.id = "undo-of-" + move_.id;
      undo.planId = "u";
      undo.undoOf = move_.id;
      run("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES(?1,'u',?2,'PREVIEW')",
          {undo.id, common::json::to_text(undo)});
      run("INSERT INTO execution_undo_links(original_id,undo_id) VALUES(?1,?2)", {move_.id, undo.id});
    }
    if (name == "other recipe") {
      // The trigger blocks updates of a stored plan, so it is dropped before the recipe version is
      // rewritten.
      run("DROP TRIGGER raw_export_plan_immutable_update");
      run("UPDATE raw_export_plans SET recipe_version='norvale-raw-v2' WHERE execution_id=?1", {move_.id});
    }
    if (name == "format missing")
      use_renderer(std::make_shared<FakeRenderer>(nlohmann::json{{"reply", R"({"formats":["heic"],"id":"$ID"})"}}));
    if (name == "renderer broken") use_renderer(std::make_shared<FakeRenderer>(nlohmann::json{{"exit", 1}}));
    // The destination root keeps its path but is now a different folder.
    if (name == "destination replaced") {
      fs::rename(dest_root_, source_ / "NORVALE.old");
      fs::create_directories(dest_root_);
    }
    if (name == "workspace busy") lock.emplace(std::move(*store::lock(project_)));
    if (name == "slot taken") slot.emplace(std::move(*store::job_slot::reserve(project_)));
    auto refused = start();
    if (name == "destination replaced") {
      // Checked on the job's thread: the job starts and stops partial.
      ASSERT_TRUE(refused) << refused.error();
      const Job done = finished(refused->id);
      EXPECT_EQ(done.state, State::Partial);
      EXPECT_EQ(done.results[0].error, std::optional<std::string>(error));
      // Putting the original folder back keeps dest_root_ the same folder for the later cases.
      fs::remove_all(dest_root_);
      fs::rename(source_ / "NORVALE.old", dest_root_);
      continue;
    }
    ASSERT_FALSE(refused) << "started";
    EXPECT_EQ(refused.error(), error);
    // Every refusal must hand back the guard that start took.
    EXPECT_FALSE(activity_.exporting()) << "the guard is given back";
  }
  auto unknown = jobs::status(project_, "no-such-job");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Query returned no rows");
}

TEST_F(RawExportJobs, UndoCancelsAnUnfinishedJobAndLeavesACompletedOne) {
  auto a = move_raw("IMG_0001.DNG", "raw one");
  auto b = move_raw("IMG_0002.DNG", "raw two");
  apply({a, b});
  // Builds the job record for the move without starting a thread. It is then set by hand to
  // Partial, with one file exported and one failed.
  auto job = jobs::queued(conn_, move_, plan_);
  ASSERT_TRUE(job) << job.error();
  job->state = State::Partial;
  job->results[0].status = ResultStatus::Exported;
  job->results[0].outputPath = a.outputPath;
  job->results[1].status = ResultStatus::Failed;
  job->results[1].error = "RAW helper failed.";
  ASSERT_TRUE(jobs::save(conn_, *job));

  // Through the move engine's slot, as recording an Undo calls it.
  const auto saved = execution::hooks::installed();
  // The saved hooks are put back right after the call, so other tests see the hooks as they were.
  jobs::install_hooks();
  auto undone = execution::hooks::installed().invalidate_raw_export(conn_, move_.id);
  execution::hooks::installed() = saved;
  ASSERT_TRUE(undone) << undone.error();
  auto after = jobs::read(conn_, job->id);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->state, State::Cancelled);
  // An exported result survives the Undo. Only the unfinished file is marked cancelled with the
  // undo reason.
  EXPECT_EQ(after->results[0].status, ResultStatus::Exported);
  EXPECT_EQ(after->results[0].error, std::nullopt);
  EXPECT_EQ(after->results[1].status, ResultStatus::Cancelled);
  EXPECT_EQ(after->results[1].error, std::optional<std::string>(jobs::kMoveUndone));

  // A Completed job is left as it is by invalidate_undo.
  after->state = State::Completed;
  ASSERT_TRUE(jobs::save(conn_, *after));
  ASSERT_TRUE(jobs::invalidate_undo(conn_, move_.id));
  EXPECT_EQ(jobs::read(conn_, job->id)->state, State::Completed);
  // A move without a job: nothing to do.
  EXPECT_TRUE(jobs::invalidate_undo(conn_, "no-such-move"));
}

TEST_F(RawExportJobs, QueuedJobRecordsFollowThePlan) {
  auto a = move_raw("IMG_0001.DNG", "raw one", "Alps");
  auto b = move_raw("IMG_0002.DNG", "raw two", "Alps");
  auto c = move_raw("IMG_0003.DNG", "raw three", "Coast");
  apply({a, b, c});
  auto job = jobs::queued(conn_, move_, plan_);
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->totalFiles, 3u);
  // Groups Alps and Coast give two output directories, in the order of the planned files.
  EXPECT_EQ(job->outputDirectories, (std::vector<std::string>{fs::path(a.outputPath).parent_path().string(),
                                                               fs::path(c.outputPath).parent_path().string()}));
  // 9 is the byte length of "raw three", the content written for c.
  EXPECT_EQ(job->results[2].sourceBytes, 9u);
  // queued on the same move returns the existing job instead of creating a second one.
  auto same = jobs::queued(conn_, move_, plan_);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->id, job->id);
  // A stored record: completedFiles recounted, missing error keys read as
  // null, an unknown state word refused.
  run("UPDATE raw_export_jobs SET job_json=?1 WHERE id=?2",
      {R"({"id":")" + job->id + R"(","moveExecutionId":"move-1","state":"partial","outputDirectories":[],)"
           R"("completedFiles":7,"totalFiles":1,"results":[{"mediaFileId":"raw-0","status":"exported","sourceBytes":7}]})",
       job->id});
  auto read = jobs::read(conn_, job->id);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->results[0].error, std::nullopt);
  ASSERT_TRUE(jobs::save(conn_, *read));
  // 1 is the number of exported results, not the stored 7.
  EXPECT_EQ(read->completedFiles, 1u);
  // Rewrites the stored state to "paused", a word the state enum does not know, so reading the job
  // must fail.
  run("UPDATE raw_export_jobs SET job_json=replace(job_json,'\"partial\"','\"paused\"') WHERE id=?1", {job->id});
  auto refused = jobs::read(conn_, job->id);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("unknown variant `paused`"), std::string::npos) << refused.error();
}

TEST_F(RawExportJobs, RestoreOffersTheNewestUnfinishedJobAndCreatesMissingOnes) {
  auto none = jobs::restore(project_);
  ASSERT_TRUE(none) << none.error();
  // A project with no applied move has no job to offer.
  EXPECT_FALSE(*none);
  auto a = move_raw("IMG_0001.DNG", "raw one");
  apply({a});
  auto restored = jobs::restore(project_);
  ASSERT_TRUE(restored) << restored.error();
  ASSERT_TRUE(*restored);
  // restore creates the missing job for the applied move, in the Queued state.
  EXPECT_EQ((*restored)->state, State::Queued);
  Job stale = **restored;
  stale.state = State::Running;
  ASSERT_TRUE(jobs::save(conn_, stale));
  auto again = jobs::restore(project_);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->id, stale.id);
  // A job stored as Running with no thread behind it is offered as Interrupted.
  EXPECT_EQ((*again)->state, State::Interrupted);
}

}  // namespace

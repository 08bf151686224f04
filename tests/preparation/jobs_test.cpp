/*
 * Tests the per-project job slot and the stored preparation run record. job_slot::begin and
 * reserve admit one job per project folder however its path is spelled, and the guard they return
 * frees the slot when it is destroyed, on whatever thread that happens. A run written by
 * preparation::save is read back by preparation::get, whose answer depends on whether a job holds
 * the project: a running record without one reads as interrupted and is stored that way.
 * preparation::stop only sets the holder's cancel flag, and Progress limits how often the emitter
 * is called.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <thread>

#include <fmt/format.h>

#include "preparation/jobs.hpp"
#include "preparation/run.hpp"
#include "store/connection.hpp"
#include "support/temp_dir.hpp"

namespace {

using std::filesystem::path;

// The link and the "sub/.." spelling both name p, so each must meet the slot that the first begin
// holds, while sub is a project of its own.
TEST(PreparationJobs, OneJobPerProjectWhateverTheSpelling) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "p" / "sub");
  std::filesystem::create_directory_symlink(dir.path() / "p", dir.path() / "link");
  {
    auto first = store::job_slot::begin(dir.path() / "p");
    ASSERT_TRUE(first) << first.error();
    for (const path& other : {dir.path() / "p", dir.path() / "link", dir.path() / "p" / "sub" / ".."}) {
      auto second = store::job_slot::begin(other);
      ASSERT_FALSE(second) << other;
      EXPECT_EQ(second.error(), "A scan is already running");
      // reserve is refused with the same text as begin while the slot is held.
      auto reserved = store::job_slot::reserve(other);
      ASSERT_FALSE(reserved);
      EXPECT_EQ(reserved.error(), "A scan is already running");
    }
    // Another project is not affected.
    EXPECT_TRUE(store::job_slot::begin(dir.path() / "p" / "sub"));
  }
  // Leaving the block destroys first and frees the slot, so a begin through the link now succeeds,
  // and its cancel flag starts false.
  auto again = store::job_slot::begin(dir.path() / "link");
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->cancel->load());  // a fresh flag
}

// begin on a path that does not exist fails with the system's error text.
TEST(PreparationJobs, MissingFolderRegistersNothing) {
  test_support::TempDir dir;
  auto r = store::job_slot::begin(dir.path() / "missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(PreparationJobs, GuardMovesToAnotherThreadAndReleasesThere) {
  test_support::TempDir dir;
  auto job = store::job_slot::begin(dir.path());
  ASSERT_TRUE(job);
  // The guard is moved into the thread's lambda and destroyed when that thread ends, so the slot
  // is free again once the thread is joined.
  std::thread([g = std::move(job->guard)] {}).join();
  EXPECT_TRUE(store::job_slot::begin(dir.path()));
}

class PreparationRunStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counts differ from each other so that the read-back shows which fields are stored and
    // which come back as zero.
    project = dir.path() / "project";
    auto c = store::connect(project);
    ASSERT_TRUE(c) << c.error();
    conn = std::move(*c);
    run.id = "11111111-2222-4333-8444-555555555555";
    run.project_path = project.string();
    run.files_total = 9;
    run.duplicate_files_checked = 4;
    run.files_found = 7;
    run.visual_files_checked = 2;
    run.visual_files_total = 3;
    run.root_id = "root";
    run.issues = {{"CLOUD_ONLY", "root", preparation::cloud_only_message(1, "iCloud Drive")},
                  {"GROUP_FAILED", std::nullopt, "x"}};
  }
  test_support::TempDir dir;
  path project;
  common::sqlite::Connection conn;
  preparation::PreparationRun run;
};

TEST_F(PreparationRunStore, SavedRunReadsBackWhileItsJobHoldsTheProject) {
  auto job = store::job_slot::begin(project);
  ASSERT_TRUE(job);
  // save stamps run.updated_at with a 24-character text, which get returns unchanged.
  ASSERT_TRUE(preparation::save(conn, run, "[\"root\"]"));
  EXPECT_EQ(run.updated_at.size(), 24u);
  auto got = preparation::get(project);
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(*got);
  const auto& r = **got;
  EXPECT_EQ(r.state, preparation::RunState::Running);
  EXPECT_EQ(r.files_found, 7u);
  // files_total and duplicate_files_checked come back as 0, while files_found and
  // visual_files_total keep their values.
  EXPECT_EQ(r.files_total, 0u);  // not stored
  EXPECT_EQ(r.duplicate_files_checked, 0u);
  EXPECT_EQ(r.visual_files_total, 3u);
  EXPECT_EQ(r.issues, run.issues);
  EXPECT_EQ(r.updated_at, run.updated_at);
  EXPECT_EQ(r.project_path, project.string());
  EXPECT_EQ(conn.query_text("SELECT roots_json FROM preparation_runs").value(), "[\"root\"]");
}

TEST_F(PreparationRunStore, SaveAndEmitSendsTheSavedRecord) {
  std::vector<std::string> sent;
  preparation::Emitter emit = [&](const preparation::PreparationRun& r) { sent.push_back(r.updated_at); };
  // save_and_emit calls the emitter once with the stamped record; after the table is dropped the
  // save fails and the emitter is not called again.
  ASSERT_TRUE(preparation::save_and_emit(conn, run, "[]", emit));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], run.updated_at);
  EXPECT_FALSE(sent[0].empty());
  ASSERT_TRUE(conn.exec("DROP TABLE preparation_runs"));
  EXPECT_FALSE(preparation::save_and_emit(conn, run, "[]", emit));
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(PreparationRunStore, RunningRecordWithoutAJobReadsAsInterrupted) {
  // With no job holding the project, get turns the running record into interrupted, writes that
  // state back, and gives an updated_at no older than the saved one.
  ASSERT_TRUE(preparation::save(conn, run, "[\"root\"]"));
  auto got = preparation::get(project);
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->state, preparation::RunState::Interrupted);
  EXPECT_GE((*got)->updated_at, run.updated_at);
  EXPECT_EQ(conn.query_text("SELECT state FROM preparation_runs").value(), "interrupted");
  // The insert-only column keeps its first value.
  EXPECT_EQ(conn.query_text("SELECT roots_json FROM preparation_runs").value(), "[\"root\"]");

  // Once the run reads as interrupted, stop refuses it.
  auto stopped = preparation::stop(project, run.id);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Scan is no longer running");
}

// The words a project file keeps read back as they were written; a live one
// without its job reads as interrupted, and a word outside them is refused.
TEST_F(PreparationRunStore, StoredWordsReadBack) {
  ASSERT_TRUE(preparation::save(conn, run, "[]"));
  struct Case {
    const char* state;
    const char* stage;
    const char* read;  // state|stage as get returns it, or the error
  };
  // "stopping" without a job reads as interrupted; the words are matched by case, so "SCAN" is
  // refused as a stage.
  for (const Case& c : std::initializer_list<Case>{
           {"completed", "group", "completed|group"},
           {"partial", "visual", "partial|visual"},
           {"cancelled", "duplicates", "cancelled|duplicates"},
           {"interrupted", "scan", "interrupted|scan"},
           {"stopping", "visual", "interrupted|visual"},
           {"done", "scan", "The latest scan in project.sqlite has an unknown state: done"},
           {"running", "SCAN", "The latest scan in project.sqlite has an unknown stage: SCAN"},
       }) {
    ASSERT_TRUE(conn.execute("UPDATE preparation_runs SET state=?1,stage=?2", {c.state, c.stage}));
    auto got = preparation::get(project);
    std::string read =
        !got ? got.error() : fmt::format("{}|{}", preparation::word((*got)->state), preparation::word((*got)->stage));
    EXPECT_EQ(read, c.read) << c.state;
  }
}

TEST_F(PreparationRunStore, CancelReachesTheHolder) {
  // With no saved run stop fails; with an id other than the latest run's it fails and leaves the
  // flag alone; with the right id it sets only the holder's flag.
  auto none = preparation::stop(project, run.id);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No scan is available");

  auto job = store::job_slot::begin(project);
  ASSERT_TRUE(job);
  ASSERT_TRUE(preparation::save(conn, run, "[]"));
  auto older = preparation::stop(project, "another-run");
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error(), "Scan is no longer running");
  EXPECT_FALSE(job->cancel->load());

  ASSERT_TRUE(preparation::stop(project, run.id));
  EXPECT_TRUE(job->cancel->load());
  EXPECT_EQ(conn.query_text("SELECT state FROM preparation_runs").value(), "running");  // stop writes nothing
}

TEST_F(PreparationRunStore, GetWithoutAProject) {
  // The temp folder is not the project folder, so get fails there; the project with no saved run
  // gives an empty result instead of an error.
  auto r = preparation::get(dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Workspace is unavailable");
  auto empty = preparation::get(project);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(*empty);
}

TEST(PreparationRun, RecordJsonAndIssueTexts) {
  preparation::PreparationRun r;
  r.id = "i";
  r.project_path = "/p";
  EXPECT_EQ(common::json::to_text(r),
            R"({"id":"i","projectPath":"/p","state":"running","stage":"scan","rootId":null,"filesFound":0,)"
            R"("filesTotal":0,"duplicateFilesChecked":0,"visualFilesChecked":0,"visualFilesTotal":0,"issues":[],)"
            R"("updatedAt":""})");
  // Unknown keys such as "x" are ignored and a missing root_id reads as empty, but a missing
  // message makes the parse fail.
  auto issue = common::json::from_text<preparation::PreparationIssue>(R"({"message":"m","code":"C","x":1})");
  ASSERT_TRUE(issue);
  EXPECT_FALSE(issue->root_id);
  EXPECT_FALSE(common::json::from_text<preparation::PreparationIssue>(R"({"code":"C"})"));

  // The message picks singular or plural wording by count and says "the cloud" when no provider
  // name is given.
  EXPECT_EQ(preparation::cloud_only_message(1, "iCloud Drive"),
            "1 file is stored only in iCloud Drive and wasn't read. Download it to this computer, then scan again.");
  EXPECT_EQ(preparation::cloud_only_message(3, std::nullopt),
            "3 files are stored only in the cloud and weren't read. Download them to this computer, then scan again.");
}

TEST(PreparationProgress, ThrottlesSendsAndReportsCancel) {
  preparation::PreparationRun run;
  std::vector<uint64_t> sent;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  preparation::Progress progress(run, [&](const preparation::PreparationRun& r) { sent.push_back(r.files_found); },
                                 cancel);
  // tick takes the root's running count and sets files_found to the value at begin_root plus it:
  // 10 + 1 gives 11 on the first send, and 10 + 49 gives 59.
  run.files_found = 10;
  progress.begin_root();
  EXPECT_TRUE(progress.tick(1, false));  // the first tick of a root always sends
  for (uint64_t i = 2; i < 50; ++i) EXPECT_TRUE(progress.tick(i, false));
  EXPECT_EQ(sent, std::vector<uint64_t>{11});
  EXPECT_EQ(run.files_found, 59u);
  // An urgent tick sends at once when files_found has changed since the last send; the second one,
  // with nothing changed, sends nothing.
  EXPECT_TRUE(progress.tick(49, true));  // urgent and changed since the last sending
  EXPECT_TRUE(progress.tick(49, true));  // urgent but unchanged
  EXPECT_EQ(sent, (std::vector<uint64_t>{11, 59}));
  // After 210 ms a plain tick sends again, even with the count unchanged since the urgent send.
  std::this_thread::sleep_for(std::chrono::milliseconds(210));
  EXPECT_TRUE(progress.tick(49, false));
  EXPECT_EQ(sent.size(), 3u);
  // Once the flag is set tick returns false, telling the caller to stop.
  cancel->store(true);
  EXPECT_FALSE(progress.tick(50, false));
}

}  // namespace

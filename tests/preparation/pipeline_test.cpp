// Whole scans: stages, the records the page receives, issues, cancellation.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "common/error.hpp"
#include "execution/source_directories.hpp"
#include "preparation/jobs.hpp"
#include "preparation/pipeline.hpp"
#include "preparation/stages.hpp"
#include "preparation/thumbnails.hpp"
#include "scan_support.hpp"
#include "support/fake_sidecar.hpp"

namespace {

namespace fs = std::filesystem;
using scan_test::one;
using scan_test::rows;

TEST(ScanCount, CountsWhatTheWalkWillRecord) {
  test_support::TempDir dir;
  // The tree mixes hidden files, Thumbs.db in two cases, folders named NORVALE and look-alikes,
  // and symlinks to a file and to a folder. The counts fix what the walk records with and without
  // subfolders. A missing root counts 0 rather than failing.
  for (const char* f : {"a.jpg", "notes.txt", "Thumbs.db", "thumbs.db", ".hidden.jpg", "sub/b.jpg",
                        "sub/deep/c.mov", "NORVALE/d.jpg", "sub/norvale/e.jpg", "NORVALE2/f.jpg"})
    dir.write(std::string("root/") + f, "x");
  fs::create_symlink(dir / "root/a.jpg", dir / "root/link.jpg");
  fs::create_directory_symlink(dir / "root/sub", dir / "root/linked");
  EXPECT_EQ(preparation::count_files(dir / "root", true), 6u);
  EXPECT_EQ(preparation::count_files(dir / "root", false), 3u);
  EXPECT_EQ(preparation::count_files(dir / "missing", true), 0u);
}

// A scan whose sidecar answers every metadata batch at once.
class Scan : public ::testing::Test {
 protected:
  void SetUp() override {
    // No duplicate or visual stage function is installed, and each saved run is copied into saved.
    // The comma operator runs both resets in one statement.
    preparation::stages::set_duplicates({}), preparation::stages::set_visual({});
    preparation::testing::observe_saves([this](const preparation::PreparationRun& r) { saved.push_back(r); });
  }
  void TearDown() override {
    // Hooks are cleared so a later test does not inherit this test's stage functions or save
    // observer.
    preparation::stages::set_duplicates({}), preparation::stages::set_visual({});
    preparation::testing::observe_saves({});
  }

  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  // 40 scripted "echo EXTRACTED" replies, enough for every metadata batch these tests send.
  test_support::FakeSidecar fake{std::vector<std::string>(40, "echo EXTRACTED")};
  scan_test::Project p;
  std::vector<preparation::PreparationRun> sent;
  std::vector<preparation::PreparationRun> saved;
  std::function<void(const preparation::PreparationRun&)> on_send;
  // Records every run sent to the page and then calls on_send. Tests use on_send to act in the
  // middle of a scan, by cancelling or making folders.
  preparation::Emitter emit = [this](const preparation::PreparationRun& r) {
    sent.push_back(r);
    if (on_send) on_send(r);
  };

  void files(const std::string& root, int n) {
    for (int i = 0; i < n; ++i) p.write(root, "f" + std::to_string(100 + i) + ".jpg", root + std::to_string(i));
  }
  // Inserts an active sort session for the root with the duplicate-check flag given. It also sets
  // the project-wide visualComparison setting, so both stage choices come from here.
  std::string session(const std::string& root_id, bool check_duplicates, bool visual) {
    std::string id = common::uuid::v4();
    EXPECT_TRUE(p.conn().execute(
        "INSERT INTO sort_sessions(id,root_id,active,check_duplicates,last_opened) VALUES(?1,?2,1,?3,1)",
        {id, root_id, int64_t{check_duplicates}}));
    p.set_setting("visualComparison", visual ? "true" : "false");
    return id;
  }
  // Runs a whole scan and returns the final run record; every record sent goes through emit.
  common::Result<preparation::PreparationRun> scan() { return preparation::start(p.path(), emit); }

  // The saved records in order: "state stage rootId found/total", a save
  // that reads as the one before it kept once. Each of them was sent, in
  // the same order, with the file-count updates between them.
  std::vector<std::string> saves(const std::map<std::string, std::string>& names) {
    // Saved runs must appear, in order and with equal JSON text, as a subsequence of the sent
    // ones.
    size_t matched = 0;
    for (const auto& r : sent)
      if (matched < saved.size() && r.to_json() == saved[matched].to_json()) ++matched;
    EXPECT_EQ(matched, saved.size()) << "a save was not sent, or not in order";
    std::vector<std::string> out;
    for (const auto& r : saved) {
      std::string root = r.root_id ? names.at(*r.root_id) : "-";
      std::string line = fmt::format("{} {} {} {}/{}", preparation::word(r.state), preparation::word(r.stage), root,
                                     r.files_found, r.files_total);
      // Consecutive identical lines collapse into one, so repeated saves of an unchanged record do
      // not count.
      if (out.empty() || out.back() != line) out.push_back(line);
    }
    return out;
  }
};

TEST_F(Scan, TwoRootsWithoutASessionFromStartToEnd) {
  std::string a = p.add_root("a"), b = p.add_root("b");
  files("a", 10);
  files("b", 5);
  auto r = scan();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->state, preparation::RunState::Completed);
  EXPECT_EQ(r->stage, preparation::RunStage::Group);
  EXPECT_EQ(r->files_found, 15u);
  EXPECT_EQ(r->files_total, 15u);
  EXPECT_TRUE(r->issues.empty());
  // The total is counted before any walk, so 0/0 becomes 0/15. Each root is saved when its walk
  // begins and ends, and found accumulates across roots. The root id is cleared before the group
  // stage and before completion.
  EXPECT_EQ(saves({{a, "A"}, {b, "B"}}), (std::vector<std::string>{
                                             "running scan - 0/0",
                                             "running scan - 0/15",
                                             "running scan A 0/15",
                                             "running scan A 10/15",
                                             "running scan B 10/15",
                                             "running scan B 15/15",
                                             "running scan - 15/15",
                                             "running group - 15/15",
                                             "completed group - 15/15",
                                         }));
  // Every record in between carries counts only: no state or stage of its own.
  for (const auto& s : sent) EXPECT_EQ(s.id, r->id);
  EXPECT_EQ(sent.back().state, preparation::RunState::Completed);
  // The final stored row has no root id and an empty issue list.
  EXPECT_EQ(one(p.conn(), "SELECT state||'|'||stage||'|'||coalesce(root_id,'-')||'|'||files_found||'|'||issues_json "
                          "FROM preparation_runs"),
            "completed|group|-|15|[]");
  // One asset group for each of the 15 files.
  EXPECT_EQ(one(p.conn(), "SELECT count(*) FROM asset_groups"), "15");
  // get returns a result that holds an optional run; both the result and the stored run are
  // checked.
  auto stored = preparation::get(p.path());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->state, preparation::RunState::Completed);
}

TEST_F(Scan, CancelDuringTheSecondRootKeepsTheFirst) {
  std::string a = p.add_root("a"), b = p.add_root("b");
  files("a", 3);
  files("b", 20);
  // The page's cancel, once the walk of b has recorded its first batch.
  on_send = [&](const preparation::PreparationRun& r) {
    // The condition is met once b's walk has passed a's 3 files plus one batch of 8.
    if (r.root_id == b && r.files_found >= 3 + 8) {
      auto stopped = preparation::stop(p.path(), r.id);
      EXPECT_TRUE(stopped) << stopped.error();
    }
  };
  auto r = scan();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->state, preparation::RunState::Cancelled);
  EXPECT_EQ(r->stage, preparation::RunStage::Scan);
  ASSERT_EQ(r->issues.size(), 1u);
  EXPECT_EQ(r->issues[0], (preparation::PreparationIssue{"SCAN_CANCELLED", b, "scan cancelled"}));
  // The found count falls back to a's 3, and b's recorded rows are removed, so only completed
  // roots are kept.
  EXPECT_EQ(r->files_found, 3u);
  EXPECT_EQ(one(p.conn(), "SELECT count(*) FROM media_files WHERE root_id=?1", {a}), "3");
  EXPECT_EQ(one(p.conn(), "SELECT count(*) FROM media_files WHERE root_id=?1", {b}), "0");
  EXPECT_EQ(one(p.conn(), "SELECT state FROM preparation_runs"), "cancelled");
  // The slot is free again once the scan returned.
  EXPECT_TRUE(store::job_slot::begin(p.path()));
}

TEST_F(Scan, SessionStagesRunInOrderAndLeaveTheirEvidence) {
  std::string root = p.add_root("photos");
  files("photos", 2);
  p.write("photos", "2023/trip/x.jpg", "x");
  std::string s = session(root, true, true);
  auto r = scan();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->state, preparation::RunState::Completed);
  // A session that checks duplicates and compares photos adds the duplicates and visual stages
  // between scan and group.
  EXPECT_EQ(saves({{root, "R"}}), (std::vector<std::string>{
                                      "running scan - 0/0",
                                      "running scan - 0/3",
                                      "running scan R 0/3",
                                      "running scan R 3/3",
                                      "running scan - 3/3",
                                      "running duplicates - 3/3",
                                      "running visual - 3/3",
                                      "running group - 3/3",
                                      "completed group - 3/3",
                                  }));
  // No duplicate finder is installed: the evidence holds no report.
  EXPECT_EQ(one(p.conn(), "SELECT run_id=?2,report_json IS NULL FROM sort_scan_evidence WHERE session_id=?1",
                {s, r->id}),
            "1|1");
  // Two folders are stored, and the first is the nested trip folder.
  auto dirs = common::json::parse(one(p.conn(), "SELECT directories_json FROM sort_scan_evidence")).value();
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0]["path"], (p.folder("photos") / "2023/trip").string());
}

TEST_F(Scan, StagesReportThroughTheirSlots) {
  std::string root = p.add_root("photos");
  files("photos", 2);
  std::string s = session(root, true, true);
  ASSERT_TRUE(p.conn().execute("INSERT INTO sort_adjustments(session_id,adjustment_json) VALUES(?1,'{\"k\":1}')", {s}));
  std::vector<std::string> seen;
  // The duplicate stage gets the session's root id, sets its own progress and sends it. It returns
  // a report plus messages for files it could not check, and each message becomes a
  // DUPLICATE_UNCHECKED issue.
  preparation::stages::set_duplicates([&](common::sqlite::Connection&, const std::string& root_id,
                                          const store::job_slot::CancelFlag&, preparation::StageProgress& progress) {
    seen.push_back("duplicates " + (root_id == root ? std::string("root") : root_id));
    progress.run().duplicate_files_checked = 2;
    progress.send_if_due();
    return std::optional<preparation::DuplicateCheck>{{R"({"sets":[]})", {"a.jpg could not be read", "b.jpg too"}}};
  });
  // The visual stage gets the session's adjustments as edits and the duplicate report. Its error
  // becomes VISUAL_UNAVAILABLE, and with those issues the run ends Partial rather than failing.
  preparation::stages::set_visual([&](const preparation::VisualStageInput& in) -> common::Result<void> {
    seen.push_back(fmt::format("visual {} edits {} report {}", in.edits.size() == 1 ? in.edits[0] : "?",
                               in.edits.size(), in.duplicates ? in.duplicates->report_json : "none"));
    in.progress.run().visual_files_total = 2;
    in.progress.run().visual_files_checked = 1;
    in.progress.send_if_due();
    return std::unexpected("quality analyser is unavailable");
  });
  auto r = scan();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(seen, (std::vector<std::string>{"duplicates root", R"(visual {"k":1} edits 1 report {"sets":[]})"}));
  EXPECT_EQ(r->state, preparation::RunState::Partial);
  EXPECT_EQ(r->issues, (std::vector<preparation::PreparationIssue>{
                           {"DUPLICATE_UNCHECKED", root, "a.jpg could not be read"},
                           {"DUPLICATE_UNCHECKED", root, "b.jpg too"},
                           {"VISUAL_UNAVAILABLE", root, "quality analyser is unavailable"},
                       }));
  // The first progress of a stage always goes out.
  EXPECT_TRUE(std::ranges::any_of(sent, [](const auto& x) {
    return x.duplicate_files_checked == 2 && x.stage == preparation::RunStage::Duplicates;
  }));
  EXPECT_TRUE(std::ranges::any_of(
      sent, [](const auto& x) { return x.visual_files_checked == 1 && x.stage == preparation::RunStage::Visual; }));
  EXPECT_EQ(one(p.conn(), "SELECT report_json FROM sort_scan_evidence WHERE session_id=?1", {s}), R"({"sets":[]})");
  // The visual counts the stage set are saved with the run.
  EXPECT_EQ(one(p.conn(), "SELECT visual_files_checked||'/'||visual_files_total FROM preparation_runs"), "1/2");
}

TEST_F(Scan, WithoutDuplicatesAndVisualTheStagesAreScanThenGroup) {
  std::string root = p.add_root("photos");
  files("photos", 1);
  session(root, false, false);
  bool called = false;
  // With both options off, the duplicate hook must never be called.
  preparation::stages::set_duplicates([&](auto&, auto&, auto&, auto&) {
    called = true;
    return std::optional<preparation::DuplicateCheck>{};
  });
  auto r = scan();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(called);
  std::vector<std::string> stages;
  for (const auto& s : sent)
    if (stages.empty() || stages.back() != preparation::word(s.stage)) stages.emplace_back(preparation::word(s.stage));
  EXPECT_EQ(stages, (std::vector<std::string>{"scan", "group"}));
}

// With no duplicate check and no visual comparison, the folders stored are
// the source folders as the run ends, with or without subfolders; a folder
// made once the walk is over is among them.
TEST_F(Scan, TheStoredFoldersAreTheSourceFoldersAsTheRunEnds) {
  std::string root = p.add_root("photos");
  files("photos", 2);
  p.write("photos", "2023/trip/x.jpg", "x");
  std::string s = session(root, false, false);
  // The same scan runs twice, with includeSubfolders on and then off.
  for (bool subfolders : {true, false}) {
    SCOPED_TRACE(subfolders);
    p.set_setting("includeSubfolders", subfolders ? "true" : "false");
    const fs::path late = p.folder("photos") / (subfolders ? "2023/late" : "late");
    on_send = [&](const preparation::PreparationRun& run) {
      // Fires on a scan-stage record that has no root and has found files, which is after the
      // root's walk. The folder made then must still appear in the stored folders.
      if (run.stage == preparation::RunStage::Scan && !run.root_id && run.files_found > 0) fs::create_directories(late);
    };
    auto r = scan();
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(fs::is_directory(late));
    auto now = execution::source_directories::capture(p.folder("photos").string(), subfolders);
    ASSERT_TRUE(now);
    EXPECT_EQ(one(p.conn(), "SELECT directories_json FROM sort_scan_evidence WHERE session_id=?1", {s}),
              common::json::to_text(*now));
    // Removed so the second pass starts without it.
    fs::remove(late);
  }
}

TEST_F(Scan, CancelledDuringDuplicatesLeavesNoEvidence) {
  std::string root = p.add_root("photos");
  files("photos", 1);
  std::string s = session(root, true, true);
  // Evidence of an earlier scan.
  ASSERT_TRUE(p.conn().execute("INSERT INTO sort_scan_evidence(session_id,run_id,directories_json) VALUES(?1,'old','[]')", {s}));
  // The stage sets the cancel flag itself and returns an error. The run ends Cancelled at
  // Duplicates with no issue, the earlier evidence row is gone, and the walked file stays.
  preparation::stages::set_duplicates([&](auto&, auto&, const store::job_slot::CancelFlag& cancel,
                                          auto&) -> common::Result<std::optional<preparation::DuplicateCheck>> {
    cancel->store(true);
    return std::unexpected("Duplicate check cancelled");
  });
  auto r = scan();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->state, preparation::RunState::Cancelled);
  EXPECT_EQ(r->stage, preparation::RunStage::Duplicates);
  EXPECT_TRUE(r->issues.empty());
  EXPECT_EQ(one(p.conn(), "SELECT count(*) FROM sort_scan_evidence"), "0");
  EXPECT_EQ(one(p.conn(), "SELECT count(*) FROM media_files"), "1");
}

// Cancelled while comparing photos: the walk had queued the root's
// thumbnails; they wait until a page request, as a paused root's do.
TEST_F(Scan, CancelHoldsTheRootsThumbnailsBack) {
  std::string root = p.add_root("photos");
  files("photos", 3);
  session(root, false, true);
  // Thumbnail scheduling is keyed by the project path and the root id.
  const preparation::inventory::ThumbnailKey key{p.path().string(), root};
  std::optional<preparation::inventory::ThumbnailScheduleState> queued;
  preparation::stages::set_visual([&](const preparation::VisualStageInput& in) -> common::Result<void> {
    // Captured inside the visual stage, while the walk's thumbnails are still queued.
    queued = preparation::inventory::thumbnail_dispatcher::scheduled(key);
    in.cancel->store(true);
    return std::unexpected("Visual comparison cancelled");
  });
  auto r = scan();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->state, preparation::RunState::Cancelled);
  EXPECT_EQ(queued, preparation::inventory::ThumbnailScheduleState::Queued);
  // After the cancelled scan nothing is scheduled, and every file's thumbnail stays PENDING.
  EXPECT_EQ(preparation::inventory::thumbnail_dispatcher::scheduled(key), std::nullopt);
  EXPECT_EQ(one(p.conn(), "SELECT group_concat(DISTINCT thumbnail_status) FROM media_files"), "PENDING");
  // One page request for a single file queues the root's thumbnails again.
  auto asked = preparation::inventory::thumbnail_requests::request_thumbnail(p.path(), p.id_of(root, "f100.jpg"));
  ASSERT_TRUE(asked && *asked);
  EXPECT_EQ(preparation::inventory::thumbnail_dispatcher::scheduled(key),
            preparation::inventory::ThumbnailScheduleState::Queued);
}

// Three refusals come before a run exists: no root, a session root whose folder was removed, and a
// job slot already held. None of them stores a run or sends a record.
TEST_F(Scan, RefusedBeforeAnyRunIsStored) {
  auto none = scan();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Choose a photo folder before scanning");

  std::string kept = p.add_root("kept");
  std::string gone = p.add_root("gone");
  session(gone, true, false);
  fs::remove(p.folder("gone"));
  auto unavailable = scan();
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error(), "A photo folder is unavailable or changed. Reconnect and retry.");

  // Pointing the session at the kept root leaves only the busy slot to refuse the scan.
  ASSERT_TRUE(p.conn().execute("UPDATE sort_sessions SET root_id=?1", {kept}));
  // job holds the slot for the rest of the test, so scan() finds it taken.
  auto job = store::job_slot::begin(p.path());
  ASSERT_TRUE(job);
  auto busy = scan();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "A scan is already running");
  EXPECT_EQ(one(p.conn(), "SELECT count(*) FROM preparation_runs"), "0");
  EXPECT_TRUE(sent.empty());
}

// The real sidecar cannot read a broken file: the run ends partial.
TEST(ScanOfRealMedia, UnreadablePhotoDetailsMakeThePartialRun) {
  // Uses the real sidecar; put copies the named test files into the root.
  scan_test::RealSidecar sidecar;
  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  scan_test::Project p;
  std::string root = p.add_root("photos");
  p.put("photos", "photo.jpg", "photo.jpg");
  p.put("photos", "corrupt.jpg", "corrupt.jpg");
  // No emitter is given; only the returned run is checked.
  auto r = preparation::start(p.path(), {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->state, preparation::RunState::Partial);
  // The one unreadable file becomes a single issue that reports the count of files.
  EXPECT_EQ(r->issues, (std::vector<preparation::PreparationIssue>{
                           {"METADATA_UNAVAILABLE", root, "Some photo details could not be read for 1 files."}}));
}

}  // namespace

// The journalled move loop on real files: chunks of renames, copies through
// every phase, planned folders, progress reports and failures that end in a
// reconciled execution.
#include <chrono>
#include <thread>

#include "execution/commit.hpp"
#include "execution/move_loop.hpp"
#include "journal_test_support.hpp"

namespace {

using namespace journal_test;
using execution::Execution;
using Clock = std::chrono::steady_clock;

constexpr auto COPY = execution::Semantics::CopyVerifyDelete;

struct LoopScene : Scene {
  std::vector<execution::MoveProgress> reports;
  std::vector<Clock::time_point> times;
  std::function<void(size_t)> on_report;

  // n photos src/in/p{i}.jpg planned into NORVALE/Trip/.
  std::vector<preview_fixture::File> photos(size_t n, const std::string& folder = "Trip") {
    std::vector<preview_fixture::File> files;
    for (size_t i = 0; i < n; ++i) {
      const std::string name = "p" + std::to_string(i) + ".jpg";
      files.push_back({write("in/" + name, "photo " + std::to_string(i)), out + "/" + folder + "/" + name});
    }
    return files;
  }
  Execution loop(const Execution& e) {
    auto progress = [this](const execution::MoveProgress& p) {
      times.push_back(Clock::now());
      reports.push_back(p);
      if (on_report) on_report(reports.size());
    };
    auto r = execution::execute_with_progress(conn, load(e.id), std::nullopt, progress);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(Execution{});
  }
  bool all_at_destination(const Execution& e) {
    for (const auto& op : e.operations)
      if (stdfs::exists(op.source) || !stdfs::exists(op.destination) || stdfs::exists(op.temporary) ||
          stdfs::exists(op.sourceRecovery))
        return false;
    return true;
  }
};

TEST(MoveLoop, CollisionNames) {
  const std::vector<std::tuple<std::string, uint64_t, std::string>> cases = {
      {"IMG_0001.JPG", 1, "IMG_0001.JPG"},  {"IMG_0001.JPG", 2, "IMG_0001 (2).JPG"},
      {"archive.tar.gz", 3, "archive.tar (3).gz"}, {"Notes", 3, "Notes (3)"},
      {".profile", 2, ".profile (2)"},       {"trailing.", 2, "trailing (2)."},
  };
  for (const auto& [name, n, expected] : cases) EXPECT_EQ(execution::collision_name(name, n), expected) << name;
}

TEST(MoveLoop, RenamesInChunksOfSixtyFour) {
  LoopScene s;
  Execution e = s.preview(s.photos(130));
  s.applying(e);
  Faults counting("");
  Execution done = s.loop(e);
  EXPECT_EQ(execution::to_text(done.status), "APPLIED");
  EXPECT_EQ(execution::fault_points::reached("chunk:committed"), 3u);
  EXPECT_EQ(execution::fault_points::reached("chunk:renamed"), 130u);
  EXPECT_TRUE(s.all_at_destination(done));
  for (const auto& op : done.operations) EXPECT_EQ(execution::to_text(op.state), "COMMITTED");
  EXPECT_FALSE(stdfs::exists(s.src + "/in"));  // emptied, so tidied away
  EXPECT_EQ(s.text("SELECT count(*) FROM media_files WHERE absolute_path LIKE ?1", {s.out + "/Trip/%"}), "130");
  // First and last report, with the counts of the whole execution.
  ASSERT_GE(s.reports.size(), 2u);
  EXPECT_EQ(s.reports.front(), (execution::MoveProgress{e.id, execution::Status::Applying, 0, 130}));
  EXPECT_EQ(s.reports.back(), (execution::MoveProgress{e.id, execution::Status::Applied, 130, 130}));
}

TEST(MoveLoop, CopyBetweenRenamesSplitsTheChunks) {
  LoopScene s;
  auto files = s.photos(5);
  Execution e = s.preview(files);
  // The same preview with the middle file copied: rewrite the stored snapshot
  // as the builder would have for a file on another volume.
  e.operations[2].semantics = COPY;
  Execution mixed = e;
  mixed.id = "mixed";
  mixed.planId = "plan-mixed";
  for (auto& op : mixed.operations) {
    op.temporary = *execution::paths::parent(op.destination) + "/" + execution::temporary_name("mixed", op.ordinal);
    op.sourceRecovery = *execution::paths::parent(op.source) + "/" + execution::source_recovery_name("mixed", op.ordinal);
  }
  s.insert(mixed);
  s.applying(mixed);
  Faults counting("");
  Execution done = s.loop(mixed);
  EXPECT_EQ(execution::to_text(done.status), "APPLIED");
  EXPECT_EQ(execution::fault_points::reached("chunk:committed"), 2u);
  EXPECT_EQ(execution::fault_points::reached("commit:recorded"), 1u);
  for (const char* phase : {"copy:COPYING", "copy:COPIED", "copy:VERIFIED", "copy:PUBLISHED", "copy:DELETING_SOURCE",
                            "copy:SOURCE_CLAIMED", "copy:SOURCE_REMOVED"})
    EXPECT_EQ(execution::fault_points::reached(phase), 1u) << phase;
  EXPECT_TRUE(s.all_at_destination(done));
  EXPECT_EQ(content(done.operations[2].destination), "photo 2");
  EXPECT_EQ(execution::to_text(done.operations[2].phase), "COMMITTED");
}

TEST(MoveLoop, EmptyExecutionMakesItsFolders) {
  LoopScene s;
  Execution e = s.preview({});
  e.id = "folders-only";
  e.directories = {s.out, s.out + "/A", s.out + "/A/B"};
  s.insert(e);
  s.applying(e);
  Execution done = s.loop(e);
  EXPECT_EQ(execution::to_text(done.status), "APPLIED");
  EXPECT_TRUE(stdfs::is_directory(s.out + "/A/B"));
  EXPECT_EQ(s.text("SELECT group_concat(state) FROM execution_directories WHERE execution_id=?1", {e.id}),
            "CREATED,CREATED,CREATED");
  EXPECT_EQ(manifest(s.out), (Manifest{{"A/", "dir"}, {"A/B/", "dir"}}));  // no hidden leftovers
  ASSERT_EQ(s.reports.size(), 2u);
  EXPECT_EQ(s.reports[0], (execution::MoveProgress{e.id, execution::Status::Applying, 0, 0}));
  EXPECT_EQ(s.reports[1], (execution::MoveProgress{e.id, execution::Status::Applied, 0, 0}));
}

TEST(MoveLoop, PlannedFolderThatAppearedIsNotTheMoves) {
  LoopScene s;
  Execution e = s.preview(s.photos(2));
  s.applying(e);
  stdfs::create_directories(s.out + "/Trip");  // made by someone else after Apply
  Execution done = s.loop(e);
  EXPECT_EQ(execution::to_text(done.status), "RECOVERY_REQUIRED");
  ASSERT_TRUE(done.error);
  EXPECT_NE(done.error->find("Directory ownership cannot be proved from the journal: " + s.out + "/Trip"),
            std::string::npos)
      << *done.error;
  EXPECT_TRUE(done.error->starts_with("File exists (os error 17)")) << *done.error;
  for (const auto& op : done.operations) EXPECT_TRUE(stdfs::exists(op.source));
  EXPECT_TRUE(stdfs::is_empty(s.out + "/Trip"));
}

TEST(MoveLoop, CreatedFolderReplacedBeforeLaterFile) {
  LoopScene s;
  auto files = s.photos(64, "A");
  auto later = s.photos(65, "B");
  files.push_back(later.back());
  Execution e = s.preview(files);
  s.applying(e);
  // A slow first report makes the loop report again after the first chunk,
  // by which time the folders exist: B is replaced before its file lands.
  s.on_report = [&](size_t n) {
    if (n == 1) std::this_thread::sleep_for(std::chrono::milliseconds(110));
    if (n == 2) {
      stdfs::rename(s.out + "/B", s.out + "/B.old");
      stdfs::create_directory(s.out + "/B");
    }
  };
  Execution done = s.loop(e);
  EXPECT_EQ(execution::to_text(done.status), "RECOVERY_REQUIRED");
  ASSERT_TRUE(done.error);
  EXPECT_EQ(*done.error, "Created destination directory changed before operation\n"
                         "Directory ownership cannot be proved from the journal: " + s.out + "/B");
  EXPECT_EQ(execution::to_text(done.operations[63].state), "COMMITTED");
  EXPECT_EQ(execution::to_text(done.operations[64].state), "NOT_COMMITTED");
  EXPECT_TRUE(stdfs::exists(done.operations[64].source));
}

TEST(MoveLoop, ProgressAtMostEveryHundredMilliseconds) {
  LoopScene s;
  Execution e = s.preview(s.photos(100));
  s.applying(e);
  {
    // Two folders are renamed into place, then the files: the second
    // chunk's first rename fails with 64 of 100 done.
    Faults eio("rename#67=EIO");
    Execution stopped = s.loop(e);
    EXPECT_EQ(execution::to_text(stopped.status), "INTERRUPTED");
    EXPECT_EQ(stopped.error, "Input/output error (os error 5)");
    EXPECT_EQ(stopped.operations[64].error, "Input/output error (os error 5)");
    EXPECT_EQ(stopped.operations[65].error, std::nullopt);
  }
  s.run("UPDATE execution_snapshots SET status='APPLYING',error=NULL WHERE id=?1", {e.id});
  s.reports.clear();
  s.times.clear();
  s.on_report = [](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
  Execution done = s.loop(e);
  EXPECT_EQ(execution::to_text(done.status), "APPLIED");
  ASSERT_GE(s.reports.size(), 2u);
  EXPECT_EQ(s.reports.front(), (execution::MoveProgress{e.id, execution::Status::Applying, 64, 100}));
  EXPECT_EQ(s.reports.back(), (execution::MoveProgress{e.id, execution::Status::Applied, 100, 100}));
  for (size_t i = 1; i + 1 < s.times.size(); ++i)
    EXPECT_GE(s.times[i] - s.times[i - 1], std::chrono::milliseconds(100));
}

TEST(MoveLoop, InjectedErrorsKeepEveryFile) {
  struct Case {
    const char* fault;
    execution::Semantics semantics;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"copy:bytes=ENOSPC", COPY, "No space left on device (os error 28)"},
      {"flush:file=EIO", COPY, "Input/output error (os error 5)"},
      {"rename=EACCES", COPY, "Permission denied (os error 13)"},
      {"rename#3=EACCES", execution::Semantics::SameVolumeMove, "Permission denied (os error 13)"},
      {"flush:folder#4=EIO", execution::Semantics::SameVolumeMove, ""},
      {"copy:remove=EIO", COPY, "Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    LoopScene s;
    Execution e = s.preview(s.photos(3), {.capture_source_folders = true, .semantics = c.semantics});
    const Manifest before = manifest(s.src);
    s.applying(e);
    Execution stopped;
    {
      Faults fault(c.fault);
      stopped = s.loop(e);
    }
    if (c.error.empty()) {
      // A flush or removal that failed once is proved on the second look:
      // reconciliation finds everything in place and finishes the move.
      EXPECT_EQ(execution::to_text(stopped.status), "APPLIED") << stopped.error.value_or("");
    } else {
      EXPECT_EQ(execution::to_text(stopped.status), "INTERRUPTED");
      EXPECT_EQ(stopped.error, c.error);
      // Whatever was or was not moved, every photo is somewhere, once.
      s.run("UPDATE execution_snapshots SET status='APPLYING',error=NULL WHERE id=?1", {e.id});
      Execution done = s.loop(e);
      EXPECT_EQ(execution::to_text(done.status), "APPLIED") << done.error.value_or("");
    }
    Manifest expected;
    for (const auto& [rel, hash] : before)
      if (rel.starts_with("in/p")) expected["NORVALE/Trip/" + rel.substr(3)] = hash;
    expected["NORVALE/"] = expected["NORVALE/Trip/"] = "dir";
    EXPECT_EQ(manifest(s.src), expected);
  }
}

// A chunk's flushes and the recording of its files both come before its
// commit; when both fail, the flush's failure is the one the move reports,
// as when the flushes were done first, and nothing of the chunk is committed.
TEST(MoveLoop, AFailedFlushIsReportedBeforeAFailedRecord) {
  struct Case {
    const char* fault;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", execution::NO_ROWS},
      {"flush:folder#3=EIO", "Input/output error (os error 5)"},
      {"flush:folder#4=EIO", "Input/output error (os error 5)"},
      {"flush:file=EACCES", "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    LoopScene s;
    Execution e = s.preview(s.photos(3));
    s.applying(e);
    // The second file's inventory row is gone: recording it finds nothing.
    s.run("DELETE FROM media_files WHERE id=?1", {e.operations[1].mediaFileId});
    Execution stopped;
    {
      Faults fault(c.fault);
      stopped = s.loop(e);
    }
    ASSERT_TRUE(stopped.error);
    EXPECT_EQ(stopped.error->substr(0, stopped.error->find('\n')), c.error);
    // Reconciliation commits what it proves on its own; the file whose row
    // is gone is the one it cannot.
    EXPECT_EQ(execution::to_text(stopped.operations[1].state), "CONFLICTED");
  }
}

// A copy interrupted right after its publish is carried on by the next run.
// The published name must be durable before the source is claimed: if the
// destination folder cannot be flushed, the source stays where it is.
TEST(MoveLoop, CarriedOnCopyFlushesTheDestinationBeforeClaiming) {
  LoopScene s;
  Execution e = s.preview(s.photos(1), {.capture_source_folders = false, .semantics = COPY});
  const execution::Operation& op = e.operations[0];
  s.applying(e);
  {
    // Two planned folders are flushed into place, then the publish's flush fails.
    Faults fault("flush:folder#3=EIO");
    Execution stopped = s.loop(e);
    ASSERT_EQ(execution::to_text(stopped.status), "INTERRUPTED") << stopped.error.value_or("");
  }
  ASSERT_TRUE(stdfs::exists(op.source));
  ASSERT_TRUE(stdfs::exists(op.destination));
  ASSERT_FALSE(stdfs::exists(op.temporary));
  s.run("UPDATE execution_snapshots SET status='APPLYING',error=NULL WHERE id=?1", {e.id});
  {
    Faults fault("flush:folder#1=EIO");
    Execution stopped = s.loop(e);
    EXPECT_EQ(execution::to_text(stopped.status), "INTERRUPTED") << stopped.error.value_or("");
  }
  EXPECT_TRUE(stdfs::exists(op.source));
  EXPECT_FALSE(stdfs::exists(op.sourceRecovery));
  s.run("UPDATE execution_snapshots SET status='APPLYING',error=NULL WHERE id=?1", {e.id});
  Execution done = s.loop(e);
  EXPECT_EQ(execution::to_text(done.status), "APPLIED") << done.error.value_or("");
  EXPECT_TRUE(s.all_at_destination(done));
  EXPECT_EQ(content(op.destination), "photo 0");
}

// A copy stopped after its verification is made again by the next run, which
// discards the partial copy first. A run stopped right after reserving the new
// temporary file, before recording its identity, leaves an empty file that the
// journal must still prove the move's own, although the phase is past COPYING.
TEST(MoveLoop, CopyMadeAgainAfterADiscardStaysProvable) {
  LoopScene s;
  Execution e = s.preview(s.photos(1), {.capture_source_folders = false, .semantics = COPY});
  const execution::Operation& op = e.operations[0];
  s.applying(e);
  auto temporary_identity = [&] {
    auto v = s.conn.query_text("SELECT temporary_identity FROM execution_journal WHERE execution_id=?1", {e.id});
    EXPECT_TRUE(v) << v.error().message;
    return v ? *v : std::nullopt;
  };
  {
    // Two planned folders are renamed into place, then the publish fails.
    Faults fault("rename#3=EIO");
    Execution stopped = s.loop(e);
    ASSERT_EQ(execution::to_text(stopped.status), "INTERRUPTED") << stopped.error.value_or("");
  }
  ASSERT_TRUE(stdfs::exists(op.temporary));
  ASSERT_TRUE(temporary_identity());
  s.run("UPDATE execution_snapshots SET status='APPLYING',error=NULL WHERE id=?1", {e.id});
  {
    Faults fault("copy:reserve#1=EIO");
    Execution stopped = s.loop(e);
    ASSERT_EQ(execution::to_text(stopped.status), "INTERRUPTED") << stopped.error.value_or("");
  }
  EXPECT_FALSE(stdfs::exists(op.temporary));
  EXPECT_EQ(temporary_identity(), std::nullopt) << "the discarded copy's identity is still recorded";

  // What an interruption right after the next reserve leaves behind.
  std::ofstream(op.temporary).close();
  auto reconciled = execution::recovery::reconcile_snapshot(s.conn, s.load(e.id), std::nullopt);
  ASSERT_TRUE(reconciled) << reconciled.error();
  Execution found = s.load(e.id);
  EXPECT_EQ(execution::to_text(found.status), "INTERRUPTED") << found.error.value_or("");
  s.run("UPDATE execution_snapshots SET status='APPLYING',error=NULL WHERE id=?1", {e.id});
  Execution done = s.loop(e);
  EXPECT_EQ(execution::to_text(done.status), "APPLIED") << done.error.value_or("");
  EXPECT_TRUE(s.all_at_destination(done));
  EXPECT_EQ(content(op.destination), "photo 0");
}

}  // namespace

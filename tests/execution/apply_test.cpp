// Applying and resuming moves through the public entry points, on real
// folders and a real project; and the plain sentences for failures.
#include <sched.h>
#include <sys/mount.h>

#include "common/error.hpp"
#include "common/json.hpp"
#include "execution/apply.hpp"
#include "journal_test_support.hpp"
#include "store/connection.hpp"
#include "store/job_slot.hpp"

namespace {

using namespace journal_test;
using execution::Execution;

// Extends the shared Scene with the project path and a log of every progress report; apply and
// resume both append to the same log, so a test that runs both clears it before the run it
// inspects.
struct ApplyScene : Scene {
  stdfs::path project() const { return tmp / "project"; }
  std::vector<execution::MoveProgress> reports;

  // Three photos in nested source folders, planned into NORVALE.
  Execution three() {
    // Three files in two nested source folders, 2023/May and 2023, so a finished move empties both
    // folders; the third destination lies one level deeper, so the plan also has to create
    // Spring/Extra.
    return preview({{write("2023/May/a.jpg", "photo a"), out + "/Spring/a.jpg"},
                    {write("2023/May/b.jpg", "photo b"), out + "/Spring/b.jpg"},
                    {write("2023/c.jpg", "photo c"), out + "/Spring/Extra/c.jpg"}});
  }
  common::Result<Execution> apply(const std::string& id) {
    // Starts a fresh move through the public entry point; the callback captures this, so the scene
    // must outlive the call.
    return execution::apply_with_progress(project(), id, [this](const auto& p) { reports.push_back(p); });
  }
  common::Result<Execution> resume(const std::string& id) {
    // Continues an interrupted execution through the resume entry point, logging into the same
    // report vector as apply.
    return execution::resume_impl(project(), id, [this](const auto& p) { reports.push_back(p); });
  }
  std::string rows(const std::string& id) {
    // Packs two counts for one execution into "directories/journal", e.g. "0/0" when no
    // preparation rows exist; ?1 is bound once and used by both subqueries.
    return text("SELECT (SELECT count(*) FROM execution_directories WHERE execution_id=?1)||'/'||"
                "(SELECT count(*) FROM execution_journal WHERE execution_id=?1)",
                {id});
  }
};

// plain_problem maps technical error text to one of eight fixed user sentences; each sentence is
// spelled out here so every mapping is compared word for word.
TEST(ApplyPlainProblem, Sentences) {
  const char* changed = "Some photos changed since scanning. Scan the folder again.";
  const char* applied = "Some photos were changed, moved or renamed. They can't be put back automatically.";
  const char* unsafe = "A folder path is unsafe. Choose the original photo folder and review again.";
  const char* added = "Something was added to the destination. Go back and check the folders again.";
  const char* unavailable = "A photo or folder is unavailable or changed. Reconnect the drive and try again.";
  const char* permissions = "Norvale can't create folders here. Check the folder's permissions.";
  const char* nothing = "There are no photos or videos to move.";
  const char* other = "Norvale couldn't safely move these photos. Open Details to see why.";
  // Each pair is technical text and the sentence it must give. The last cases show that only the
  // leading message chooses: the same words inside a path do not count. A second line alone maps
  // to the catch-all sentence, but the first line decides when the two are joined.
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"Source changed or missing: /photos/a.jpg", changed},
      {"Source full hash differs", changed},
      {"/photos/NORVALE/a.jpg \u2192 /photos/a.jpg: Applied file changed, was replaced, or is missing", applied},
      {"Symbolic link in execution path: /photos/link", unsafe},
      {"Mirrored destination escapes source", unsafe},
      {"Destination already exists: /photos/NORVALE/2024/IMG_0001.JPG", added},
      {"Destination filename conflicts (including case): /photos/NORVALE/x.jpg", added},
      {"A planned directory appeared since preview; regenerate preview", added},
      {"Preview has unresolved conflicts; return to review: An item has no available source file", added},
      {"Preview has unresolved conflicts; return to review: /photos/NORVALE/a.jpg \u2192 /photos/a.jpg: Applied file "
       "changed, was replaced, or is missing",
       applied},
      {"Destination directory is missing", unavailable},
      {"Destination volume is unavailable", unavailable},
      {"Directory is not writable: /photos/NORVALE", permissions},
      {"Permission denied (os error 13)", permissions},
      {"No files to move", nothing},
      {"", other},
      // Words inside quoted paths never choose the sentence.
      {"Temporary file needs recovery: /photos/NORVALE/.norvale-1-0.partial", other},
      {"Directory is not writable: /photos/missing things/changed", permissions},
      {"/photos/changed/NORVALE/a.jpg: Both source and destination exist; neither was removed by recovery", other},
      {"Cannot inspect /photos/unavailable/a.jpg: Input/output error (os error 5)", other},
      {"Destination already exists: /photos/Symbolic link/a.jpg\n/photos/NORVALE/a.jpg: Both source and destination "
       "exist; neither was removed by recovery",
       added},
  };
  // Streaming the technical text into the failure output makes a failing case name itself.
  for (const auto& [technical, sentence] : cases) EXPECT_EQ(execution::plain_problem(technical), sentence) << technical;
}

TEST(ApplyMove, MovesTidiesAndRecordsHistory) {
  ApplyScene s;
  Execution e = s.three();
  auto done = s.apply(e.id);
  // The checks below dereference done, so a failed apply has to stop the test here.
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(execution::to_text(done->status), "APPLIED");
  // After the move, only the output tree is left under the source root, and each file's hash
  // matches its destination file; the source folders 2023 and 2023/May no longer appear.
  EXPECT_EQ(manifest(s.src), (Manifest{{"NORVALE/", "dir"},
                                       {"NORVALE/Spring/", "dir"},
                                       {"NORVALE/Spring/Extra/", "dir"},
                                       {"NORVALE/Spring/a.jpg", move_test::must(platform::filesystem::hash(s.out + "/Spring/a.jpg"))},
                                       {"NORVALE/Spring/b.jpg", move_test::must(platform::filesystem::hash(s.out + "/Spring/b.jpg"))},
                                       {"NORVALE/Spring/Extra/c.jpg",
                                        move_test::must(platform::filesystem::hash(s.out + "/Spring/Extra/c.jpg"))}}));
  EXPECT_EQ(content(s.out + "/Spring/Extra/c.jpg"), "photo c");
  EXPECT_EQ(done->removedSourceFolders, 2u);  // 2023/May, then 2023
  // The history row is found by current_id and records the final state.
  EXPECT_EQ(s.text("SELECT state FROM execution_move_history WHERE current_id=?1", {e.id}), "APPLIED");
  // MoveProgress is compared by value: the first report is Applying with 0 of 3 committed, and the
  // last is Applied with 3 of 3.
  EXPECT_EQ(s.reports.front(), (execution::MoveProgress{e.id, execution::Status::Applying, 0, 3}));
  EXPECT_EQ(s.reports.back(), (execution::MoveProgress{e.id, execution::Status::Applied, 3, 3}));
  // Applied once; a second Apply is refused.
  auto again = s.apply(e.id);
  ASSERT_FALSE(again);
  // An APPLIED execution is no longer a current preview, so apply refuses it and points to
  // recovery.
  EXPECT_EQ(again.error(), "Only a current preview can be applied; use recovery for interrupted operations");
}

// What Apply returns is the execution as a later load reads it, whether the
// move finished, stopped or needs recovery.
TEST(ApplyMove, ReturnsTheExecutionALoadReads) {
  // Each case drives apply to one of three outcomes; intruder makes the progress callback write
  // into a planned destination.
  struct Case {
    const char* name;
    const char* faults;
    bool intruder;  // someone writes a planned destination once the move has begun
    const char* status;
  };
  // "stopped" fails the third file's flush before any rename, which leaves the run INTERRUPTED;
  // "recovery" plants a file at b.jpg's destination once Applying is reported.
  const std::vector<Case> cases = {{"applied", "", false, "APPLIED"},
                                   {"stopped", "flush:sources#3=EIO", false, "INTERRUPTED"},
                                   {"recovery", "", true, "RECOVERY_REQUIRED"}};
  for (const auto& c : cases) {
    ApplyScene s;
    Execution e = s.three();
    // The fault spec holds only for this iteration; an empty spec injects nothing, as the
    // "applied" case shows.
    Faults fault(c.faults);
    auto r = execution::apply_with_progress(s.project(), e.id, [&](const execution::MoveProgress& p) {
      if (c.intruder && p.state == execution::Status::Applying) {
        // The folder is created first because the intruder may write before the planned folders
        // exist.
        stdfs::create_directories(s.out + "/Spring");
        std::ofstream(s.out + "/Spring/b.jpg") << "someone else's";
      }
    });
    // Stopped and recovery-needed runs still succeed as calls; the outcome travels in status, not
    // in an error result.
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(execution::to_text(r->status), c.status) << c.name;
    // Comparing the JSON text of the returned execution with a fresh load covers every field, not
    // just the status.
    EXPECT_EQ(common::json::to_text(*r), common::json::to_text(s.load(e.id))) << c.name;
  }
}

TEST(ApplyMove, EmptyPreviewApplies) {
  ApplyScene s;
  Execution e = s.preview({});
  auto done = s.apply(e.id);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(execution::to_text(done->status), "APPLIED");
  // An empty plan finishes as APPLIED without writing any directory or journal rows.
  EXPECT_EQ(s.rows(e.id), "0/0");
}

// Every refusal before the preparation commits leaves the preview as it was.
TEST(ApplyMove, RefusalsChangeNothing) {
  // Each setup disturbs a fresh scene after the preview and returns the exact error apply must
  // give.
  struct Case {
    const char* name;
    std::function<std::string(ApplyScene&, Execution&)> setup;  // the expected text
  };
  const std::vector<Case> cases = {
      {"invalidated",
       [](ApplyScene& s, Execution& e) {
         // Once the snapshot is INVALIDATED it is no longer a current preview.
         s.run("UPDATE execution_snapshots SET status='INVALIDATED' WHERE id=?1", {e.id});
         return std::string("Only a current preview can be applied; use recovery for interrupted operations");
       }},
      {"another apply unfinished",
       [](ApplyScene& s, Execution&) {
         // Another execution left in APPLYING blocks this apply.
         s.insert(move_test::record("other", 0), "APPLYING");
         return std::string("Resolve the interrupted Apply before changing review decisions or scanning");
       }},
      {"conflicts",
       [](ApplyScene& s, Execution& e) {
         // A conflicted copy is stored under a new id and written back through e, so the loop
         // applies the conflicted preview instead.
         Execution c = e;
         c.id = "with-conflicts";
         c.conflicts = {"An item has no available source file"};
         s.insert(c);
         e = c;
         return std::string("Preview has unresolved conflicts; return to review: An item has no available source file");
       }},
      {"planned folder appeared",
       [](ApplyScene& s, Execution&) {
         // A planned folder that appears before apply is refused up front.
         stdfs::create_directories(s.out + "/Spring");
         return std::string("A planned directory appeared since preview; regenerate preview");
       }},
      {"source replaced",
       [](ApplyScene& s, Execution& e) {
         // operations[0] is a.jpg.
         const std::string a = e.operations[0].source;
         // The old file stays under another name, so the new one cannot reuse its inode.
         stdfs::rename(a, a + ".old");
         s.write("2023/May/a.jpg", "photo a");  // same bytes, another file
         return "Source changed or missing: " + a;
       }},
      {"source edited in place",
       [](ApplyScene& s, Execution& e) {
         const std::string b = e.operations[1].source;
         // The times are read before the write and restored after it, so size, inode and
         // modification time are unchanged; only the bytes differ ("photo b" becomes "PHOTO b"),
         // and apply still reports the source as changed.
         struct stat st;
         ::stat(b.c_str(), &st);
         std::fstream(b, std::ios::in | std::ios::out | std::ios::binary) << "PHOTO";
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, b.c_str(), times, 0);
         (void)s;
         return "Source changed or missing: " + b;
       }},
      {"destination appeared",
       [](ApplyScene& s, Execution& e) {
         // operations[2] is c.jpg; its parent folders have to exist before the file can be
         // written.
         stdfs::create_directories(s.out + "/Spring/Extra");
         std::ofstream(e.operations[2].destination) << "someone else's";
         return "Destination already exists: " + e.operations[2].destination;
       }},
      {"job slot taken",
       [](ApplyScene& s, Execution&) {
         // The static outlives the lambda, so the slot stays taken while apply runs below.
         static std::optional<store::job_slot::Job> held;
         held.emplace(std::move(*store::job_slot::begin(s.project())));
         // A held job slot produces the scan-running message, so apply competes for the same slot
         // as scans.
         return std::string("A scan is already running");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyScene s;
    Execution e = s.three();
    const std::string expected = c.setup(s, e);
    // The manifest and status are taken after setup, so only apply's own changes could show in the
    // comparisons below.
    const Manifest before = manifest(s.src);
    const std::string status = s.status(e.id);
    auto r = s.apply(e.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), expected);
    // Unchanged status, no directory, journal or source-directory rows, and an identical source
    // tree together show that the refused preparation left nothing behind.
    EXPECT_EQ(s.status(e.id), status);
    EXPECT_EQ(s.rows(e.id), "0/0");
    EXPECT_EQ(s.text("SELECT count(*) FROM execution_source_directories WHERE execution_id=?1", {e.id}), "0");
    EXPECT_EQ(manifest(s.src), before);
  }
}

TEST(ApplyMove, DestinationFileAppearedBeforeApply) {
  ApplyScene s;
  stdfs::create_directories(s.out + "/Spring");
  Execution e = s.preview({{s.write("a.jpg", "photo a"), s.out + "/Spring/a.jpg"}});
  // The destination file is written after the preview, so the plan itself was valid.
  std::ofstream(s.out + "/Spring/a.jpg") << "someone else's";
  auto r = s.apply(e.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Destination already exists: " + s.out + "/Spring/a.jpg");
  EXPECT_EQ(execution::plain_problem(r.error()),
            "Something was added to the destination. Go back and check the folders again.");
  // The refusal touches neither the source nor the intruding file.
  EXPECT_EQ(content(s.src + "/a.jpg"), "photo a");
  EXPECT_EQ(content(s.out + "/Spring/a.jpg"), "someone else's");
}

TEST(ApplyMove, UnwritableFolderIsRefused) {
  ApplyScene s;
  stdfs::create_directories(s.out);
  Execution e = s.preview({{s.write("a.jpg", "photo a"), s.out + "/a.jpg"}});
  // Unwritable tries to set the immutable flag on the folder; effective() is false where the file
  // system will not set it.
  move_test::Unwritable locked(s.out);
  if (!locked.effective()) GTEST_SKIP() << "the file system refuses the immutable flag";
  auto r = s.apply(e.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Directory is not writable: " + s.out);
  EXPECT_EQ(execution::plain_problem(r.error()), "Norvale can't create folders here. Check the folder's permissions.");
  // The refused execution stays a PREVIEW.
  EXPECT_EQ(s.status(e.id), "PREVIEW");
}

TEST(ApplyMove, DestinationAppearingDuringTheMoveIsKept) {
  ApplyScene s;
  stdfs::create_directories(s.out);
  Execution e = s.preview({{s.write("a.jpg", "photo a"), s.out + "/a.jpg"}});
  // Between Apply's checks and the file's turn someone writes the same name:
  // the first report comes after the preparation has committed.
  auto r = execution::apply_with_progress(s.project(), e.id, [&](const execution::MoveProgress& p) {
    // Every Applying report writes the file; with a single file, the write lands before that
    // file's turn.
    if (p.state == execution::Status::Applying) std::ofstream(s.out + "/a.jpg") << "someone else's";
  });
  ASSERT_TRUE(r) << r.error();
  // Because the preparation had already committed, the collision becomes RECOVERY_REQUIRED rather
  // than a refusal.
  EXPECT_EQ(execution::to_text(r->status), "RECOVERY_REQUIRED");
  ASSERT_TRUE(r->error);
  // The move's failure and recovery's verdict are joined by a newline; plain_problem chooses its
  // sentence from the first line.
  EXPECT_EQ(*r->error, "Destination already exists: " + s.out + "/a.jpg\n" + s.out +
                           "/a.jpg: Both source and destination exist; neither was removed by recovery");
  EXPECT_EQ(execution::plain_problem(*r->error),
            "Something was added to the destination. Go back and check the folders again.");
  EXPECT_EQ(content(s.src + "/a.jpg"), "photo a");
  EXPECT_EQ(content(s.out + "/a.jpg"), "someone else's");
  // Resume is refused while both files still exist on disk.
  auto resumed = s.resume(e.id);
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error(), "Resolve filesystem conflicts and recheck before continuing");
}

// What a resumed run returns is the execution as a later load reads it, and
// its last report names it, whether it finished or stopped again.
TEST(ApplyResume, ReturnsTheExecutionALoadReads) {
  // committed is the count the last report of the resumed run must show.
  struct Case {
    const char* name;
    const char* faults;  // while resuming
    const char* status;
    uint64_t committed;
  };
  // "stopped again" fails the resumed run's first flush, so nothing is committed and the last
  // report shows 0 of 3.
  const Case cases[] = {{"finished", "", "APPLIED", 3}, {"stopped again", "flush:sources#1=EIO", "INTERRUPTED", 0}};
  for (const auto& c : cases) {
    ApplyScene s;
    Execution e = s.three();
    {
      Faults fault("flush:sources#3=EIO");
      auto r = s.apply(e.id);
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      ASSERT_EQ(execution::to_text(r->status), "INTERRUPTED") << c.name;
    }
    // Cleared so that only the resumed run's reports remain.
    s.reports.clear();
    Faults fault(c.faults);
    auto done = s.resume(e.id);
    ASSERT_TRUE(done) << c.name << ": " << done.error();
    EXPECT_EQ(execution::to_text(done->status), c.status) << c.name;
    EXPECT_EQ(common::json::to_text(*done), common::json::to_text(s.load(e.id))) << c.name;
    ASSERT_FALSE(s.reports.empty()) << c.name;
    // The last report carries the status the resumed run returned, along with its committed count.
    EXPECT_EQ(s.reports.back(), (execution::MoveProgress{e.id, done->status, c.committed, 3})) << c.name;
  }
}

TEST(ApplyResume, FinishesOnlyWhatIsLeft) {
  ApplyScene s;
  Execution e = s.three();
  {
    Faults fault("flush:sources#3=EIO");  // the third file's flush fails, before any rename
    auto r = s.apply(e.id);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(execution::to_text(r->status), "INTERRUPTED");
    // The execution and the third operation carry the same system error text.
    EXPECT_EQ(r->error, "Input/output error (os error 5)");
    EXPECT_EQ(r->operations[2].error, "Input/output error (os error 5)");
  }
  // The flush failed before any rename, so the third source is still in place.
  EXPECT_EQ(content(s.src + "/2023/c.jpg"), "photo c");
  s.reports.clear();
  // With an empty spec, Faults only counts the fault points that are reached.
  Faults counting("");
  auto done = s.resume(e.id);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(execution::to_text(done->status), "APPLIED");
  EXPECT_EQ(done->error, std::nullopt);
  // Three renames show that all three files were left to do: no file of the interrupted chunk had
  // been committed.
  EXPECT_EQ(execution::fault_points::reached("chunk:renamed"), 3u);
  EXPECT_EQ(s.reports.front(), (execution::MoveProgress{e.id, execution::Status::Applying, 0, 3}));
  EXPECT_EQ(content(s.out + "/Spring/Extra/c.jpg"), "photo c");

  auto again = s.resume(e.id);
  ASSERT_FALSE(again);
  // Once the execution is APPLIED, resume refuses it.
  EXPECT_EQ(again.error(), "This execution does not need recovery");
}

TEST(ApplyResume, ResumesAfterSomeCommitted) {
  ApplyScene s;
  std::vector<preview_fixture::File> files;
  // Seventy files make more than one chunk.
  for (int i = 0; i < 70; ++i)
    files.push_back({s.write("in/" + std::to_string(i) + ".jpg", "photo " + std::to_string(i)),
                     s.out + "/" + std::to_string(i) + ".jpg"});
  Execution e = s.preview(files);
  {
    Faults fault("flush:sources#66=EIO");  // the second chunk's second file
    auto r = s.apply(e.id);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(execution::to_text(r->status), "INTERRUPTED");
  }
  s.reports.clear();
  Faults counting("");
  auto done = s.resume(e.id);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(execution::to_text(done->status), "APPLIED");
  // 70 files minus the 64 of the committed first chunk gives the 6 renames the resumed run
  // performs.
  EXPECT_EQ(execution::fault_points::reached("chunk:renamed"), 6u);
  // The resumed run's first report already counts the first chunk: 64 of 70.
  EXPECT_EQ(s.reports.front(), (execution::MoveProgress{e.id, execution::Status::Applying, 64, 70}));
}

// A small file system fills up during a copy to another volume.
TEST(ApplyResume, FullDiskKeepsEverything) {
  ApplyScene s;
  // A private mount namespace keeps the tmpfs mount away from the rest of the system; without the
  // privilege to create it, the test is skipped.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "cannot make a private mount namespace here: " << std::strerror(errno);
  const std::string small = (s.tmp / "small").string();
  stdfs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  // 3 << 20 is 3 MiB, three times the 1 MiB tmpfs, so the copy cannot fit.
  const std::string big(3 << 20, 'x');
  Execution e = s.preview({{s.write("a.jpg", "photo a"), small + "/NORVALE/a.jpg"},
                           {s.write("big.jpg", big), small + "/NORVALE/big.jpg"}});
  // The destination is on another file system, so big.jpg is planned as copy-verify-delete, the
  // path under test.
  ASSERT_EQ(e.operations[1].semantics, execution::Semantics::CopyVerifyDelete);
  auto r = s.apply(e.id);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(execution::to_text(r->status), "INTERRUPTED");
  EXPECT_EQ(r->error, "No space left on device (os error 28)");
  // The small a.jpg was committed before big.jpg ran out of space.
  EXPECT_EQ(execution::to_text(r->operations[0].state), "COMMITTED");
  // The failed copy left the source untouched.
  EXPECT_EQ(content(s.src + "/big.jpg"), big);
  EXPECT_EQ(content(small + "/NORVALE/a.jpg"), "photo a");

  // Still full: the partial copy is made again and the move stops again.
  auto again = s.resume(e.id);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(execution::to_text(again->status), "INTERRUPTED");
  // The second failure also leaves the source whole.
  EXPECT_EQ(content(s.src + "/big.jpg"), big);

  // Growing the tmpfs to 8 MiB leaves room for the 3 MiB copy.
  ASSERT_EQ(::mount(nullptr, small.c_str(), nullptr, MS_REMOUNT, "size=8m"), 0) << std::strerror(errno);
  auto done = s.resume(e.id);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(execution::to_text(done->status), "APPLIED");
  EXPECT_EQ(content(small + "/NORVALE/big.jpg"), big);
  // The source is removed only after its copy has been made and verified.
  EXPECT_FALSE(stdfs::exists(s.src + "/big.jpg"));
  EXPECT_EQ(manifest(small + "/NORVALE").size(), 2u);  // no partial copies left
  ::umount2(small.c_str(), MNT_DETACH);
}

TEST(ApplyResume, RefusesWhileLocked) {
  ApplyScene s;
  Execution e = s.three();
  // The lock must stay alive while both entry points are tried; each is refused with the same
  // message.
  auto lock = store::lock(s.project());
  ASSERT_TRUE(lock);
  auto r = s.apply(e.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Another Norvale operation is using this workspace. Please wait and try again.");
  auto resumed = s.resume(e.id);
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error(), "Another Norvale operation is using this workspace. Please wait and try again.");
}

}  // namespace

// Recovery of unfinished moves through its entry point.
#include "execution/apply.hpp"
#include "execution/recovery.hpp"
#include "journal_test_support.hpp"
#include "store/connection.hpp"
#include "store/job_slot.hpp"

namespace {

using namespace journal_test;
using execution::Execution;

// Gives each test the project folder and a recover() that records a test failure on an error and
// then returns an empty list, so a later size check fails instead of reading a missing value.
struct RecoveryScene : Scene {
  stdfs::path project() const { return tmp / "project"; }
  std::vector<Execution> recover() {
    auto r = execution::recovery::recover_pending(project());
    EXPECT_TRUE(r) << r.error();
    return r.value_or(std::vector<Execution>{});
  }
};

// Both the job slot and the workspace lock are held, yet recovery still succeeds with an empty
// list, so with nothing pending it returns before asking for either.
TEST(RecoveryPending, NothingPendingNeedsNoLock) {
  RecoveryScene s;
  auto job = store::job_slot::begin(s.project());
  ASSERT_TRUE(job);
  auto lock = store::lock(s.project());
  ASSERT_TRUE(lock);
  EXPECT_TRUE(s.recover().empty());
}

// Both executions are left APPLYING. The one previewed second is then given the earlier creation
// time, so the expected order follows the stored timestamp and not the order of the calls.
TEST(RecoveryPending, OldestFirstAndRefusals) {
  RecoveryScene s;
  Execution newer = s.preview({{s.write("a.jpg", "a"), s.out + "/a.jpg"}});
  Execution older = s.preview({{s.write("b.jpg", "b"), s.out + "/b.jpg"}});
  s.applying(newer);
  s.applying(older);
  s.run("UPDATE execution_snapshots SET created_at='2001-01-01 00:00:00' WHERE id=?1", {older.id});
  {
    // While the workspace lock is held elsewhere, recovery fails with the busy message and changes
    // nothing.
    auto lock = store::lock(s.project());
    ASSERT_TRUE(lock);
    auto r = execution::recovery::recover_pending(s.project());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Another Norvale operation is using this workspace. Please wait and try again.");
  }
  {
    // Recovery takes the workspace lock before the job slot. When the slot is refused it has to
    // release that lock again, and the lock call checked below proves it did.
    auto job = store::job_slot::begin(s.project());
    ASSERT_TRUE(job);
    auto r = execution::recovery::recover_pending(s.project());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "A scan is already running");
    EXPECT_TRUE(store::lock(s.project()));  // released when the slot was refused
  }
  // Neither refusal changed the row, so recovery runs only once no other operation holds the lock
  // or the slot.
  EXPECT_EQ(s.status(older.id), "APPLYING");
  auto done = s.recover();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].id, older.id);
  EXPECT_EQ(done[1].id, newer.id);
  for (const auto& e : done) {
    EXPECT_EQ(execution::to_text(e.status), "INTERRUPTED");
    EXPECT_EQ(e.error, std::nullopt);
  }
  // Again, with nothing changed on disk: the same answer.
  auto again = s.recover();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].operations, done[0].operations);
}

TEST(RecoveryPending, InterruptedMoveWithOneFileLeft) {
  RecoveryScene s;
  Execution e = s.preview({{s.write("in/a.jpg", "a"), s.out + "/a.jpg"},
                           {s.write("in/b.jpg", "b"), s.out + "/b.jpg"},
                           {s.write("in/c.jpg", "c"), s.out + "/c.jpg"}});
  {
    // The injected failure hits the fourth rename: 1 creates the output folder, 2 moves a, 3 moves
    // b, and 4 moves c, which fails.
    Faults fault("rename#4=EIO");  // the output folder, a, b, then c fails
    auto r = execution::apply_with_progress(s.project(), e.id, nullptr);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(execution::to_text(r->status), "INTERRUPTED");
    ASSERT_TRUE(r->error);
  }
  // After recovery, a and b are COMMITTED and c is NOT_COMMITTED. The recorded errors are cleared,
  // and c.jpg is still in its source folder.
  auto done = s.recover();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(execution::to_text(done[0].status), "INTERRUPTED");
  EXPECT_EQ(done[0].error, std::nullopt);
  EXPECT_EQ(execution::to_text(done[0].operations[0].state), "COMMITTED");
  EXPECT_EQ(execution::to_text(done[0].operations[1].state), "COMMITTED");
  EXPECT_EQ(execution::to_text(done[0].operations[2].state), "NOT_COMMITTED");
  EXPECT_EQ(done[0].operations[2].error, std::nullopt);
  EXPECT_TRUE(stdfs::exists(s.src + "/in/c.jpg"));
}

}  // namespace

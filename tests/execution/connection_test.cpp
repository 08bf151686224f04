// The project connection, the workspace lock and the review guard.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "common/error.hpp"
#include "store/connection.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Refusal text given to every lock attempt while another handle holds the workspace lock, whether
// that attempt comes from another thread, the same thread or another process.
constexpr const char* kBusy = "Another Norvale operation is using this workspace. Please wait and try again.";

int64_t pragma(common::sqlite::Connection& c, const std::string& name) {
  auto v = c.query_int("PRAGMA " + name);
  EXPECT_TRUE(v);
  return v && *v ? **v : -1;
}

TEST(ExecutionConnect, CreatesProjectAndSetsDurability) {
  test_support::TempDir tmp;
  // The target folder does not exist yet, so connect has to create the nested path as well as the
  // database file.
  auto c = store::connect(tmp / "new/project");
  ASSERT_TRUE(c) << c.error();
  // Level 2 is SQLite's FULL synchronous mode; busy_timeout is in milliseconds, so a locked
  // database is waited on for up to ten seconds.
  EXPECT_EQ(pragma(*c, "synchronous"), 2);
  EXPECT_EQ(pragma(*c, "foreign_keys"), 1);
  EXPECT_EQ(pragma(*c, "fullfsync"), 1);
  EXPECT_EQ(pragma(*c, "checkpoint_fullfsync"), 1);
  EXPECT_EQ(pragma(*c, "busy_timeout"), 10000);
  // A new project is expected to carry exactly this user_version.
  EXPECT_EQ(pragma(*c, "user_version"), 44);
  EXPECT_TRUE(fs::is_regular_file(tmp / "new/project/project.sqlite"));
}

TEST(ExecutionConnect, ProjectErrorText) {
  test_support::TempDir tmp;
  // A folder that already holds other files and no project database is refused rather than
  // adopted.
  tmp.write("photos/a.jpg", "x");
  auto c = store::connect(tmp / "photos");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "choose an empty directory or an existing Norvale project");
}

TEST(ExecutionLock, SecondTakerRefusedUntilReleased) {
  test_support::TempDir tmp;
  auto first = store::lock(tmp.path());
  ASSERT_TRUE(first) << first.error();
  // Starts as an error so that a thread that never assigned it cannot pass as a success.
  common::Result<store::ExecutionLock> second = std::unexpected("not run");
  // The lock is asked for from another thread of the same process; joining before the checks makes
  // the assignment to second visible here.
  std::thread([&] { second = store::lock(tmp.path()); }).join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kBusy);
  // A second handle in the same thread is refused too: the lock belongs to the handle.
  auto third = store::lock(tmp.path());
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), kBusy);

  { auto drop = std::move(*first); }
  // Release keeps the lock file on disk, empty; only the lock held on it goes away.
  EXPECT_TRUE(fs::exists(tmp / "execution.lock"));
  EXPECT_EQ(fs::file_size(tmp / "execution.lock"), 0u);
  auto again = store::lock(tmp.path());
  EXPECT_TRUE(again) << again.error();
}

TEST(ExecutionLock, RefusedWhileAnotherProcessHoldsIt) {
  test_support::TempDir tmp;
  // Two pipes synchronise the processes: the child reports through ready whether it took the lock,
  // then blocks on done until the parent has seen its own attempt refused.
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child holds the lock until the parent writes to done, then leaves with _exit so the forked
  // copy skips atexit handlers and static destructors.
  if (pid == 0) {
    auto l = store::lock(tmp.path());
    char ch = l ? 'y' : 'n';
    (void)::write(ready[1], &ch, 1);
    (void)::read(done[0], &ch, 1);
    ::_exit(0);
  }
  char ch = 0;
  // Blocks until the child has tried the lock; 'y' means the child now holds it.
  ASSERT_EQ(::read(ready[0], &ch, 1), 1);
  ASSERT_EQ(ch, 'y');
  auto mine = store::lock(tmp.path());
  ASSERT_FALSE(mine);
  EXPECT_EQ(mine.error(), kBusy);
  (void)::write(done[1], "x", 1);
  // Waiting for the child guarantees its exit, and so the release, happens before the next
  // attempt.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The holder's exit released it.
  EXPECT_TRUE(store::lock(tmp.path()));
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(ExecutionLock, MissingProjectFolderGivesTheSystemText) {
  test_support::TempDir tmp;
  auto l = store::lock(tmp / "missing");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(tmp / "missing"));
}

TEST(ExecutionReviewGuard, RefusesWhileAnyApplyIsUnfinished) {
  test_support::TempDir tmp;
  auto c = store::connect(tmp.path());
  ASSERT_TRUE(c);
  struct Case {
    const char* status;
    bool refused;
  };
  // The three statuses with no Apply in progress pass; APPLYING, RECOVERY_REQUIRED and INTERRUPTED
  // are each refused.
  for (const Case& tc : {Case{"PREVIEW", false}, Case{"APPLIED", false}, Case{"INVALIDATED", false},
                         Case{"APPLYING", true}, Case{"RECOVERY_REQUIRED", true}, Case{"INTERRUPTED", true}}) {
    SCOPED_TRACE(tc.status);
    // Exactly one snapshot row exists per case; it is deleted at the end of the iteration so cases
    // cannot affect each other.
    ASSERT_TRUE(c->execute("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES('x','p','{}',?1)",
                           {std::string(tc.status)}));
    auto r = store::ensure_reviewable(*c);
    if (tc.refused) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "Resolve the interrupted Apply before changing review decisions or scanning");
    } else {
      EXPECT_TRUE(r);
    }
    ASSERT_TRUE(c->exec("DELETE FROM execution_snapshots"));
  }
  // With the table empty again the guard lets review go ahead.
  EXPECT_TRUE(store::ensure_reviewable(*c));
}

}  // namespace

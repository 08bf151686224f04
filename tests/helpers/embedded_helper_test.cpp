// The embedding mechanism on real folders with a real (stand-in) program:
// extraction, integrity, private folders, racing extractions, the bytes that
// run, the environment and the limits.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "preparation/embedded_helper.hpp"
#include "support/change_time.hpp"
#include "support/temp_dir.hpp"

// Every test in this file installs and runs the probe program that this line names, through
// preparation::embedded_helper::programs::probe().
NORVALE_EMBEDDED_HELPER(probe)

namespace fs = std::filesystem;
using platform::process::Stream;
using test_support::TempDir;

namespace {

// Each install gets this as its integrity text, so a failed check can be compared with it exactly.
constexpr const char* kIntegrity = "Bundled probe helper failed integrity validation";

// EveryInstall is the default, so only the tamper cases have to pick a rule.
preparation::embedded_helper::Place place(const fs::path& folder, preparation::embedded_helper::Check check = preparation::embedded_helper::Check::EveryInstall) {
  return {.folder = folder, .check = check, .integrity_text = kIntegrity};
}

// Copies the embedded program's bytes into a string, so they can be compared with read_file output
// or altered one byte at a time.
std::string program_bytes() {
  auto p = preparation::embedded_helper::programs::probe();
  return {reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size()};
}

// The path that install is expected to use: the folder, then helper- and the program's digest.
// FirstInstall checks first->path() against it.
fs::path helper_file(const fs::path& folder) { return folder / ("helper-" + preparation::embedded_helper::programs::probe().digest()); }

// Directory order is unspecified, so callers compare this list only when it should hold a single
// name.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

// The leading "args" makes the probe print each remaining argument on its own line, so "a b", "c"
// comes back as "a b\nc\n" and the space stays inside one argument. A failed run is recorded and
// yields an empty string, so the caller's comparison also fails.
std::string run_args(const preparation::embedded_helper::Installed& helper, std::vector<std::string> args) {
  args.insert(args.begin(), "args");
  auto done = preparation::embedded_helper::run(helper, {.args = args, .out = Stream::Pipe});
  EXPECT_TRUE(done.has_value()) << done.error();
  return done ? done->out : "";
}

}  // namespace

TEST(EmbeddedHelper, FirstInstallWritesAPrivateVerifiedCopyAndLaterOnesReuseIt) {
  TempDir dir;
  fs::path folder = dir / "project/cache/probe-helper";
  auto first = preparation::embedded_helper::install(preparation::embedded_helper::programs::probe(), place(folder));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->path(), helper_file(folder));
  // owner_all is 0700. The whole permission set is compared, so any group or other bit makes it
  // fail, for the folder and for the file alike.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(first->path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(test_support::read_file(first->path()), program_bytes());
  EXPECT_EQ(common::sha256_hex(test_support::read_file(first->path())), preparation::embedded_helper::programs::probe().digest());
  // Exactly one entry is allowed. Any temporary used while writing must be gone by the time
  // install returns.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{first->path().filename().string()}) << "no temporary left";

  // If the inode number is the same before and after the second install, the good copy was left in
  // place rather than written again under the name.
  struct stat a {}, b {};
  ::stat(first->path().c_str(), &a);
  auto again = preparation::embedded_helper::install(preparation::embedded_helper::programs::probe(), place(folder));
  ASSERT_TRUE(again) << again.error();
  ::stat(again->path().c_str(), &b);
  EXPECT_EQ(a.st_ino, b.st_ino) << "an existing good copy is not rewritten";
  EXPECT_EQ(run_args(*again, {"a b", "c"}), "a b\nc\n");
}

// What each rule makes of a copy changed after it was verified once.
TEST(EmbeddedHelper, ChangedCopiesAreCaughtAsTheCheckRuleSays) {
  // One row for each pairing of check rule, changed or unchanged bytes, and restored or moved
  // modification time, together with whether the next install must refuse.
  struct Case {
    const char* name;
    preparation::embedded_helper::Check check;
    bool tamper;     // different bytes (else the same bytes written again)
    bool keep_time;  // modification time put back
    bool fails;
  };
  // Rows with tamper false have to pass under both rules, because hashing the same bytes again
  // gives the stored digest. The fourth row shows that restoring the modification time is not
  // enough under WhenChanged.
  const Case cases[] = {
      {"every install, tampered, same time", preparation::embedded_helper::Check::EveryInstall, true, true, true},
      {"every install, tampered, touched", preparation::embedded_helper::Check::EveryInstall, true, false, true},
      {"when changed, tampered and touched: hashed again", preparation::embedded_helper::Check::WhenChanged, true, false, true},
      {"when changed, tampered, time put back: the change time moved", preparation::embedded_helper::Check::WhenChanged, true, true,
       true},
      {"when changed, same bytes touched: hashed again, good", preparation::embedded_helper::Check::WhenChanged, false, false, false},
      {"every install, same bytes touched", preparation::embedded_helper::Check::EveryInstall, false, false, false},
  };
  // Each row starts in a fresh folder, so a bad copy left by one row cannot affect the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path folder = dir / "helpers";
    ASSERT_TRUE(preparation::embedded_helper::install(preparation::embedded_helper::programs::probe(), place(folder, c.check)));
    // Without this wait, a rewrite within the same timestamp tick could leave the file's times
    // unchanged, and the WhenChanged rows would not show anything.
    test_support::wait_for_a_later_change_time(helper_file(folder));
    std::string bytes = program_bytes();
    // XOR with a non-zero mask always changes the middle byte, so the digest no longer matches.
    if (c.tamper) bytes[bytes.size() / 2] ^= 0x5a;
    // The bytes are written into the existing file, and keep_time decides whether its modification
    // time is put back afterwards.
    test_support::overwrite_in_place(helper_file(folder), bytes, c.keep_time);
    auto second = preparation::embedded_helper::install(preparation::embedded_helper::programs::probe(), place(folder, c.check));
    if (c.fails) {
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error(), kIntegrity);
      // The bad copy stays and keeps failing until it is replaced.
      EXPECT_TRUE(fs::exists(helper_file(folder)));
      // The third install still refuses the copy, so one failed check is not remembered as a pass.
      auto third = preparation::embedded_helper::install(preparation::embedded_helper::programs::probe(), place(folder, c.check));
      ASSERT_FALSE(third);
      EXPECT_EQ(third.error(), kIntegrity);
      // Only removing the file clears the failure. The next install then writes a new copy that
      // holds the program's exact bytes.
      fs::remove(helper_file(folder));
      auto fresh = preparation::embedded_helper::install(preparation::embedded_helper::programs::probe(), place(folder, c.check));
      ASSERT_TRUE(fresh) << fresh.error();
      EXPECT_EQ(test_support::read_file(fresh->path()), program_bytes());
    } else {
      ASSERT_TRUE(second) << second.error();
    }
  }
}

TEST(EmbeddedHelper, FoldersThatAreNotPrivateAreRefusedAndNothingIsWritten) {
  TempDir dir;
  // A link in place of the folder.
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "cache");
  // The helper folder path is itself a link to an empty folder. Install must refuse it by name and
  // write nothing into the link's target.
  fs::create_symlink(dir / "elsewhere", dir / "cache/helper");
  auto linked = preparation::embedded_helper::install(preparation::embedded_helper::programs::probe(), place(dir / "cache/helper"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Symbolic link in execution path: " + (dir / "cache/helper").string());
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

  // A folder others may write to.
  fs::create_directories(dir / "shared");
  ::chmod((dir / "shared").c_str(), 0777);
  auto shared = preparation::embedded_helper::install(preparation::embedded_helper::programs::probe(), place(dir / "shared"));
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error(), "Helper folder is not private: " + (dir / "shared").string());
  EXPECT_TRUE(fs::is_empty(dir / "shared"));

  // A folder of somebody else (only root can give one away to make it).
  fs::create_directories(dir / "theirs");
  ::chmod((dir / "theirs").c_str(), 0700);
  // chown to another owner succeeds only with privilege. Without it this case is skipped, not
  // failed.
  if (::chown((dir / "theirs").c_str(), 65534, 65534) == 0) {
    auto theirs = preparation::embedded_helper::install(preparation::embedded_helper::programs::probe(), place(dir / "theirs"));
    ASSERT_FALSE(theirs);
    EXPECT_EQ(theirs.error(), "Helper folder is not private: " + (dir / "theirs").string());
    EXPECT_TRUE(fs::is_empty(dir / "theirs"));
  }
}

TEST(EmbeddedHelper, ProcessesExtractingAtOnceAllGetTheOneGoodCopy) {
  TempDir dir;
  fs::path folder = dir / "race";
  std::vector<pid_t> children;
  // Eight children install into the same new folder at once. Each one must succeed, and afterwards
  // only one file with the program's bytes may remain.
  for (int i = 0; i < 8; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports its result only through its exit status. _exit keeps it from running the
    // parent's exit handlers and gtest's teardown.
    if (pid == 0) {
      auto helper = preparation::embedded_helper::install(preparation::embedded_helper::programs::probe(), place(folder));
      if (!helper) std::fprintf(stderr, "%s\n", helper.error().c_str());
      ::_exit(helper ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Every child is reaped. Anything other than a normal exit with status zero means that child's
    // install failed.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(names_in(folder), std::vector<std::string>{helper_file(folder).filename().string()});
  EXPECT_EQ(test_support::read_file(helper_file(folder)), program_bytes());
}

TEST(EmbeddedHelper, TheVerifiedBytesRunEvenWhenThePathIsReplacedAfterTheCheck) {
  TempDir dir;
  fs::path folder = dir / "helpers";
  auto helper = preparation::embedded_helper::install(preparation::embedded_helper::programs::probe(), place(folder));
  ASSERT_TRUE(helper) << helper.error();
  // Something else takes the name between the check and the start.
  auto impostor = dir.write("impostor", "#!/bin/sh\necho impostor\n");
  ::chmod(impostor.c_str(), 0700);
  // A different executable is renamed over the installed path after install returned. run must
  // still print the probe's output, so it has to run the bytes that were checked, not whatever the
  // path holds now.
  fs::rename(impostor, helper->path());
  EXPECT_EQ(run_args(*helper, {"verified"}), "verified\n");
}

TEST(EmbeddedHelper, HelpersSeeOnlyTheMinimalEnvironment) {
  TempDir dir;
  ::setenv("NORVALE_SANDBOX_BOOKMARKS", "[\"L3RtcA==\"]", 1);
  ::setenv("NORVALE_SANDBOX_BOOKMARKS_FILE", "/somewhere/bookmarks.json", 1);
  ::setenv("NORVALE_TEST_SECRET", "do-not-pass", 1);
  // The three variables set just above are in this process's environment, so the helper seeing
  // them would mean the parent's environment leaked through.
  auto helper = preparation::embedded_helper::install(preparation::embedded_helper::programs::probe(), place(dir / "helpers"));
  ASSERT_TRUE(helper) << helper.error();
  // The caller asks for NORVALE_SANDBOX_BOOKMARKS and EXTRA. The checks below show that EXTRA
  // reaches the helper and the bookmarks text does not.
  auto done = preparation::embedded_helper::run(*helper, {.args = {"env"},
                                             .out = Stream::Pipe,
                                             .env = {{"NORVALE_SANDBOX_BOOKMARKS", "x"}, {"EXTRA", "1"}}});
  ::unsetenv("NORVALE_SANDBOX_BOOKMARKS");
  ::unsetenv("NORVALE_SANDBOX_BOOKMARKS_FILE");
  ::unsetenv("NORVALE_TEST_SECRET");
  // The variables are unset before this line, so a failing assertion that returns early cannot
  // leave them set for later tests.
  ASSERT_TRUE(done) << done.error();
  // The leading newline lets every find match a whole line from its start, the first line
  // included.
  std::string env = "\n" + done->out;
  // The bookmarks-file variable is present and empty.
  EXPECT_NE(env.find("\nNORVALE_SANDBOX_BOOKMARKS_FILE=\n"), std::string::npos) << env;
  // No line at all starts with NORVALE_SANDBOX_BOOKMARKS=, even though the caller asked for it.
  EXPECT_EQ(env.find("\nNORVALE_SANDBOX_BOOKMARKS="), std::string::npos) << env;
  EXPECT_EQ(env.find("NORVALE_TEST_SECRET"), std::string::npos) << env;
  EXPECT_NE(env.find("\nEXTRA=1\n"), std::string::npos) << env;
  // PATH reaches the helper unchanged whenever this process has one.
  if (const char* path = std::getenv("PATH")) {
    EXPECT_NE(env.find("\nPATH=" + std::string(path) + "\n"), std::string::npos);
  }
}

TEST(EmbeddedHelper, RunEndsEveryWayWithTheChildReaped) {
  TempDir dir;
  auto helper = preparation::embedded_helper::install(preparation::embedded_helper::programs::probe(), place(dir / "helpers"));
  ASSERT_TRUE(helper) << helper.error();

  // No streams are named here, yet the helper's standard error still comes back in err, including
  // its leading and trailing spaces.
  auto failed = preparation::embedded_helper::run(*helper, {.args = {"fail"}});
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(failed->status.code, 1);
  EXPECT_EQ(failed->err, "  could not decode image \n");

  // 300000 bytes is more than a typical 64 KiB pipe buffer holds. Writing the input and reading
  // the output therefore have to proceed together, or both sides would block.
  auto echoed = preparation::embedded_helper::run(*helper, {.args = {"echo"}, .in = Stream::Pipe, .out = Stream::Pipe},
                                     std::string(300'000, 'e'));
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_TRUE(echoed->status.success());
  EXPECT_EQ(echoed->out, std::string(300'000, 'e'));

  // More output than the caller keeps: one byte over is kept to show it.
  auto spewed = preparation::embedded_helper::run(*helper, {.args = {"spew", "16"}, .out = Stream::Pipe}, {},
                                     {.timeout = std::chrono::minutes(5), .max_out = 1000});
  ASSERT_TRUE(spewed) << spewed.error();
  EXPECT_TRUE(spewed->status.success());
  EXPECT_EQ(spewed->out.size(), 1001u);

  // A helper that closes its outputs and never ends is killed at the limit.
  auto hung = preparation::embedded_helper::run(*helper, {.args = {"hang"}, .out = Stream::Pipe}, {},
                                   {.timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(hung) << hung.error();
  EXPECT_TRUE(hung->timed_out);
  EXPECT_FALSE(hung->status.exited);
  EXPECT_EQ(hung->status.code, SIGKILL);

  // cancel is already true when run starts. The result is marked cancelled long before the
  // five-minute timeout, and the child did not exit on its own.
  std::atomic<bool> cancel{true};
  auto cancelled = preparation::embedded_helper::run(*helper, {.args = {"hang"}}, {},
                                        {.timeout = std::chrono::minutes(5), .cancel = &cancel});
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_TRUE(cancelled->cancelled);
  EXPECT_FALSE(cancelled->status.exited);
}

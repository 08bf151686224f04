// Tidying emptied source folders after a move, continuing after an
// interruption, and giving them back after an Undo, on real folders and a
// real project database.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "execution/directory_metadata.hpp"
#include "execution/executions.hpp"
#include "execution/source_directories.hpp"
#include "move_test_support.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace sd = execution::source_directories;
using execution::Execution;

// Passing UTIME_OMIT in the first slot leaves the access time unchanged, and the second slot sets
// the modification time to sec with zero nanoseconds. Flag 0 follows symlinks.
void set_mtime(const std::string& p, time_t sec) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A source folder whose subfolders were captured at scan time, and a move
// over it that is about to tidy them.
struct CleanupScene : move_test::Project {
  // The canonical temporary path is used so that root + "/" + rel matches the paths capture
  // records, which position() compares exactly.
  std::string root;
  Execution move;

  // Creates the folders and puts photo.jpg directly under the root. It also records the root's
  // identity on the first operation, so cleanup can tell whether the root was swapped out later.
  explicit CleanupScene(const std::vector<std::string>& folders) {
    root = stdfs::canonical(tmp.path()).string() + "/src";
    for (const auto& f : folders) stdfs::create_directories(root + "/" + f);
    tmp.write("src/photo.jpg", "x");
    move = move_test::record("m");
    move.operations[0].sourceRoot = root;
    move.operations[0].sourceRootIdentity = move_test::must(platform::filesystem::identity(root));
  }

  // Captures now, stores the move and writes its PREPARED rows.
  void capture_and_prepare() {
    // Order matters: capture runs first because the inserted execution carries the captured list,
    // and prepare then writes one PREPARED row per captured folder for cleanup to advance.
    auto dirs = sd::capture(root, true);
    ASSERT_TRUE(dirs) << dirs.error();
    move.sourceDirectories = *dirs;
    insert(move, "APPLYING");
    auto r = sd::prepare(conn, move);
    ASSERT_TRUE(r) << r.error();
  }

  // Index of a folder in the captured list. Claim names are built from this index, so a folder
  // that was never captured reports a failure and falls back to 0.
  size_t position(const std::string& rel) const {
    for (size_t i = 0; i < move.sourceDirectories.size(); ++i)
      if (move.sourceDirectories[i].path == root + "/" + rel) return i;
    ADD_FAILURE() << "not captured: " << rel;
    return 0;
  }
  // The claim path is a sibling of the folder in the same parent, named from the execution id and
  // the folder's capture index.
  std::string claim(const std::string& rel) const {
    return stdfs::path(root + "/" + rel).parent_path().string() + "/" + sd::claim_name("m", position(rel));
  }
  // Returns the state, plus ": error" when an error is stored, for example "SKIPPED: Folder still
  // contains files".
  std::string state(const std::string& rel) {
    return text("SELECT state||coalesce(': '||error,'') FROM execution_source_directories WHERE execution_id='m' AND "
                "path=?1",
                {root + "/" + rel});
  }
  void set_state(const std::string& rel, const std::string& s) {
    ASSERT_TRUE(
        sd::set(conn, "m", root + "/" + rel, execution::parse<execution::SourceFolderState>(s).value(), std::nullopt));
  }
  // Collapses the result to "ok" or the error text, so tests can compare a single string.
  std::string cleanup() {
    auto r = sd::cleanup(conn, move);
    return r ? "ok" : r.error();
  }
};

// sys holds only system files, in unusual letter case, and is removed. linked holds a symlink
// named .DS_Store and is treated as holding files. full holds a photo and is kept.
TEST(SourceDirectoriesCleanup, RemovesOnlyFoldersHoldingNothingButSystemFiles) {
  CleanupScene s({"empty", "sys", "full", "linked", "touched", "nested/inner", "changed"});
  s.tmp.write("src/sys/.DS_STORE", "x");
  s.tmp.write("src/sys/Desktop.ini", "y");
  s.tmp.write("src/full/.DS_Store", "x");
  s.tmp.write("src/full/a.jpg", "x");
  stdfs::create_symlink(s.root + "/sys/.DS_STORE", s.root + "/linked/.DS_Store");
  s.capture_and_prepare();
  // These changes come after capture. A new modification time alone does not block removal, but
  // the permission change on changed does.
  set_mtime(s.root + "/touched", 2000000000);
  ::chmod((s.root + "/changed").c_str(), 0700 ^ 0070);

  EXPECT_EQ(s.cleanup(), "ok");
  EXPECT_EQ(s.state("empty"), "REMOVED");
  EXPECT_EQ(s.state("sys"), "REMOVED");
  EXPECT_EQ(s.state("touched"), "REMOVED");  // only its modification time changed
  EXPECT_EQ(s.state("nested/inner"), "REMOVED");
  EXPECT_EQ(s.state("nested"), "REMOVED");  // emptied by its child, deepest first
  EXPECT_EQ(s.state("full"), "SKIPPED: Folder still contains files");
  EXPECT_EQ(s.state("linked"), "SKIPPED: Folder still contains files");
  EXPECT_EQ(s.state("changed"), "SKIPPED: Source folder metadata changed");
  for (const char* gone : {"empty", "sys", "touched", "nested"}) EXPECT_FALSE(stdfs::exists(s.root + "/" + gone)) << gone;
  for (const char* kept : {"full/a.jpg", "linked", "changed"}) EXPECT_TRUE(stdfs::exists(s.root + "/" + kept)) << kept;
  EXPECT_TRUE(stdfs::exists(s.root + "/photo.jpg"));
  // Nothing is left behind under a claim name.
  for (const auto& entry : stdfs::directory_iterator(s.root))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".norvale-")) << entry.path();

  auto loaded = execution::load(s.conn, "m");
  ASSERT_TRUE(loaded) << loaded.error();
  // Five folders were removed: empty, sys, touched, nested/inner and nested. Only the metadata
  // change becomes a warning; folders still holding files are skipped without one.
  EXPECT_EQ(loaded->removedSourceFolders, 5u);
  EXPECT_EQ(loaded->cleanupWarnings, std::vector<std::string>{s.root + "/changed: Source folder metadata changed"});

  // Running it again changes nothing.
  EXPECT_EQ(s.cleanup(), "ok");
  // The second run keeps the SKIPPED state and its reason instead of retrying the folder.
  EXPECT_EQ(s.state("full"), "SKIPPED: Folder still contains files");
}

TEST(SourceDirectoriesCleanup, SkipReasonsAndRefusals) {
  CleanupScene s({"theirs", "replaced", "gone"});
  s.capture_and_prepare();
  // A folder whose capture failed carries its reason.
  Execution& m = s.move;
  // The edit is made in memory after prepare, and cleanup still reports this reason, so it reads
  // the skip reason from the execution it is given.
  m.sourceDirectories[s.position("theirs")].metadata.reset();
  m.sourceDirectories[s.position("theirs")].skipReason = "Source folder ownership cannot safely be recreated";
  // replaced now has a new folder at the same path, and gone no longer exists. Both are skipped
  // with the same reason and do not fail the run.
  stdfs::rename(s.root + "/replaced", s.root + "/replaced-old");
  stdfs::create_directories(s.root + "/replaced");
  stdfs::remove(s.root + "/gone");
  EXPECT_EQ(s.cleanup(), "ok");
  EXPECT_EQ(s.state("theirs"), "SKIPPED: Source folder ownership cannot safely be recreated");
  EXPECT_EQ(s.state("replaced"), "SKIPPED: Source folder changed or disappeared");
  EXPECT_EQ(s.state("gone"), "SKIPPED: Source folder changed or disappeared");
  EXPECT_TRUE(stdfs::exists(s.root + "/theirs"));
}

TEST(SourceDirectoriesCleanup, GuardsTheRootAndTheOutputFolder) {
  {
    CleanupScene s({"a"});
    s.capture_and_prepare();
    // A record added by hand under the reserved folder name makes the whole cleanup fail instead
    // of skipping that one folder.
    s.move.sourceDirectories.push_back({s.root + "/NORVALE/Trip", "unix:1:1", std::nullopt, std::nullopt});
    ASSERT_TRUE(s.conn.execute("INSERT INTO execution_source_directories(execution_id,path,record_json) VALUES('m',?1,'{}')",
                               {s.root + "/NORVALE/Trip"}));
    EXPECT_EQ(s.cleanup(), "Unsafe source cleanup path");
  }
  {
    CleanupScene s({"a"});
    s.capture_and_prepare();
    // A record for the source root itself is refused the same way.
    s.move.sourceDirectories.push_back({s.root, "unix:1:1", std::nullopt, std::nullopt});
    ASSERT_TRUE(s.conn.execute("INSERT INTO execution_source_directories(execution_id,path,record_json) VALUES('m',?1,'{}')",
                               {s.root}));
    EXPECT_EQ(s.cleanup(), "Unsafe source cleanup path");
  }
  {
    CleanupScene s({"a"});
    s.capture_and_prepare();
    // The root is replaced by a new folder with the same layout. The stored root identity no
    // longer matches, so cleanup stops before touching anything.
    stdfs::rename(s.root, s.root + "-old");
    stdfs::create_directories(s.root + "/a");
    EXPECT_EQ(s.cleanup(), "Source root changed before cleanup");
  }
  {
    // An Undo never tidies source folders.
    CleanupScene s({"a"});
    s.capture_and_prepare();
    // Setting undoOf makes cleanup return ok and do nothing: the row stays PREPARED and the folder
    // stays on disk.
    s.move.undoOf = "x";
    EXPECT_EQ(s.cleanup(), "ok");
    EXPECT_EQ(s.state("a"), "PREPARED");
    EXPECT_TRUE(stdfs::exists(s.root + "/a"));
  }
  {
    // With subfolders off nothing is captured and there is nothing to do.
    CleanupScene s({"a"});
    // Capturing with subfolders off yields no records, so prepare and cleanup have nothing to act
    // on.
    auto none = sd::capture(s.root, false);
    ASSERT_TRUE(none);
    s.move.sourceDirectories = *none;
    s.insert(s.move, "APPLYING");
    ASSERT_TRUE(sd::prepare(s.conn, s.move));
    EXPECT_EQ(s.cleanup(), "ok");
    EXPECT_TRUE(stdfs::exists(s.root + "/a"));
  }
}

// Each case simulates stopping at one step. It stores a state, arranges the disk, runs cleanup,
// then checks the result, the stored state, and whether the original path and the claim path
// exist.
TEST(SourceDirectoriesCleanup, ContinuesAfterAnInterruption) {
  struct Case {
    std::string label;
    std::function<void(CleanupScene&)> arrange;
    std::string result, state;
    bool folder_exists, claim_exists;
  };
  // Performs by hand the rename that cleanup uses to claim a folder before deleting it.
  auto claim_it = [](CleanupScene& s) { stdfs::rename(s.root + "/x", s.claim("x")); };
  // Besides the cases with comments, another case puts a foreign folder at the claim name while
  // the row is still PREPARED. Cleanup then refuses, and both folders are left in place.
  const Case cases[] = {
      {"stopped after the claim rename",
       [&](CleanupScene& s) {
         // The claim rename was done, so cleanup finishes deleting the claimed folder.
         s.set_state("x", "CLAIMING");
         claim_it(s);
       },
       "ok", "REMOVED", false, false},
      {"stopped before the claim was removed",
       [&](CleanupScene& s) {
         // The claimed folder is already emptied, so cleanup only has to remove the folder itself.
         s.set_state("x", "REMOVING");
         stdfs::remove(s.root + "/x/.DS_Store");
         claim_it(s);
       },
       "ok", "REMOVED", false, false},
      {"stopped after the claim was removed",
       [&](CleanupScene& s) {
         // In the REMOVING state, finding neither the folder nor the claim counts as done. Compare
         // the CLAIMING case below, where the same disk state is an error.
         s.set_state("x", "REMOVING");
         stdfs::remove_all(s.root + "/x");
       },
       "ok", "REMOVED", false, false},
      {"the claimed folder gained a file",
       [&](CleanupScene& s) {
         // New content in the claim moves it back to its original path, and the folder is kept
         // with a reason.
         s.set_state("x", "CLAIMING");
         claim_it(s);
         std::ofstream(s.claim("x") + "/new.jpg") << "x";
       },
       "ok", "SKIPPED: Folder gained contents during cleanup", true, false},
      {"the claimed folder changed its permissions",
       [&](CleanupScene& s) {
         // A permission change on the claim is handled the same way: the folder goes back to its
         // original path and is skipped.
         s.set_state("x", "CLAIMING");
         claim_it(s);
         ::chmod(s.claim("x").c_str(), 0500);
       },
       "ok", "SKIPPED: Source folder metadata changed", true, false},
      {"the claimed folder gained a file and its place was taken",
       [&](CleanupScene& s) {
         // With the original path taken, the claim cannot go back. Cleanup fails, leaves both
         // folders, and stays CLAIMING.
         s.set_state("x", "CLAIMING");
         claim_it(s);
         std::ofstream(s.claim("x") + "/new.jpg") << "x";
         stdfs::create_directories(s.root + "/x");
       },
       "Source folder gained contents and its original path is occupied", "CLAIMING", true, true},
      {"claiming, but both the folder and the claim are gone",
       [&](CleanupScene& s) {
         // In the CLAIMING state, nothing at either path means ownership cannot be shown, so
         // cleanup fails instead of marking the folder removed.
         s.set_state("x", "CLAIMING");
         stdfs::remove_all(s.root + "/x");
       },
       "Cannot prove source folder cleanup ownership", "CLAIMING", false, false},
      {"a stranger holds the claim name before the claim",
       [&](CleanupScene& s) { stdfs::create_directories(s.claim("x")); },
       "Source folder cleanup claim already exists", "PREPARED", true, true},
      {"the claim is another folder and the original is gone",
       [&](CleanupScene& s) {
         // A different folder sits at the claim name. Afterwards the original path exists and the
         // claim does not, and the state stays CLAIMING with an error.
         s.set_state("x", "CLAIMING");
         stdfs::rename(s.root + "/x", s.root + "/x-elsewhere");
         stdfs::create_directories(s.claim("x"));
       },
       "Claimed source folder identity changed; original contents retained", "CLAIMING", true, false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh scene where x holds only .DS_Store, so an uninterrupted run
    // would remove it.
    CleanupScene s({"x"});
    s.tmp.write("src/x/.DS_Store", "x");
    s.capture_and_prepare();
    c.arrange(s);
    EXPECT_EQ(s.cleanup(), c.result) << c.label;
    EXPECT_EQ(s.state("x"), c.state) << c.label;
    EXPECT_EQ(stdfs::exists(s.root + "/x"), c.folder_exists) << c.label;
    EXPECT_EQ(stdfs::exists(s.claim("x")), c.claim_exists) << c.label;
  }
}

TEST(SourceDirectoriesRestore, CaptureCleanupUndoRedo) {
  CleanupScene s({"trip/day1", "trip/day2"});
  ::chmod((s.root + "/trip/day1").c_str(), 0751);
  // A non-default mode and modification time make sure the check after restore compares captured
  // values, not the defaults a new folder would get.
  set_mtime(s.root + "/trip/day1", 1500000000);
  s.capture_and_prepare();
  // Copies the captured metadata before cleanup, so it can be compared after restore.
  const auto captured = s.move.sourceDirectories;
  ASSERT_EQ(s.cleanup(), "ok");
  ASSERT_FALSE(stdfs::exists(s.root + "/trip"));

  // The three removed folders are trip/day1, trip/day2 and trip.
  auto removed = sd::removed(s.conn, "m");
  ASSERT_TRUE(removed) << removed.error();
  ASSERT_EQ(removed->size(), 3u);

  // The Undo makes the folders again (plain new folders) and records them as created.
  Execution undo = move_test::record("u");
  undo.undoOf = "m";
  undo.restoreSourceDirectories = *removed;
  s.insert(undo, "APPLYING");
  for (const auto& d : *removed) stdfs::create_directories(d.path);
  for (const auto& d : *removed)
    s.run("INSERT INTO execution_directories(execution_id,path,state,identity) VALUES('u',?1,'CREATED',?2)",
          {d.path, move_test::must(platform::filesystem::identity(d.path))});
  auto restored = sd::restore_metadata(s.conn, undo);
  ASSERT_TRUE(restored) << restored.error();
  for (const auto& d : captured) {
    auto now = execution::source_directories::metadata::capture(d.path);
    ASSERT_TRUE(now) << now.error();
    EXPECT_EQ(*now, *d.metadata) << d.path;
  }

  // The Redo tidies the same folders, known by the identities the Undo gave them.
  auto redo_dirs = sd::restored_for_redo(s.conn, undo);
  ASSERT_TRUE(redo_dirs) << redo_dirs.error();
  ASSERT_EQ(redo_dirs->size(), 3u);
  for (const auto& d : *redo_dirs) EXPECT_EQ(d.identity, move_test::must(platform::filesystem::identity(d.path)));
  EXPECT_EQ(execution::paths::depth(redo_dirs->back().path), execution::paths::depth(s.root + "/trip"));

  // A restored folder replaced meanwhile is refused; so is a record without metadata.
  stdfs::rename(s.root + "/trip/day2", s.root + "/day2-old");
  stdfs::create_directories(s.root + "/trip/day2");
  auto replaced = sd::restore_metadata(s.conn, undo);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "Restored source directory was replaced");
  // day2 is put back first, so the only fault left is the missing metadata.
  Execution bare = undo;
  for (auto& d : bare.restoreSourceDirectories) d.metadata.reset();
  stdfs::remove(s.root + "/trip/day2");
  stdfs::rename(s.root + "/day2-old", s.root + "/trip/day2");
  auto missing = sd::restore_metadata(s.conn, bare);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Missing source directory metadata");
  // An execution id with no rows returns NO_ROWS, not an empty list.
  Execution unknown = undo;
  unknown.id = "nobody";
  auto no_row = sd::restored_for_redo(s.conn, unknown);
  ASSERT_FALSE(no_row);
  EXPECT_EQ(no_row.error(), execution::NO_ROWS);
}

}  // namespace

// Removing the folders an undone move created, on real folders.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "execution/undo_cleanup.hpp"
#include "move_test_support.hpp"

namespace {

namespace stdfs = std::filesystem;

// The content the cleanup accepts: an 8-byte header, built with an explicit length so its leading
// zero bytes survive, then 64 filler bytes.
const std::string kDsStore = std::string("\x00\x00\x00\x01" "Bud1", 8) + std::string(64, '\x07');

// A project with two applied executions: "m", the one being undone, and "earlier", whose folders
// must never be touched.
struct UndoScene : move_test::Project {
  std::string out;
  std::vector<std::string> planned;

  UndoScene() {
    out = stdfs::canonical(tmp.path()).string() + "/NORVALE";
    stdfs::create_directories(out);
    insert(move_test::record("m"), "APPLIED");
    insert(move_test::record("earlier"), "APPLIED");
  }
  // A folder the undone move created (and planned, unless said otherwise).
  std::string created(const std::string& rel, bool in_plan = true, const std::string& by = "m") {
    const std::string path = out + "/" + rel;
    stdfs::create_directories(path);
    // The folder's identity is recorded when it is made, so a folder later replaced at the same
    // path no longer matches.
    run("INSERT INTO execution_directories(execution_id,path,state,identity) VALUES(?1,?2,'CREATED',?3)",
        {by, path, move_test::must(platform::filesystem::identity(path))});
    if (in_plan) planned.push_back(path);
    return path;
  }
  // The result is flattened to "ok" or the error text, so each test compares a single string.
  std::string cleanup() {
    auto r = execution::undo::cleanup(conn, "m", planned);
    return r ? "ok" : r.error();
  }
};

// Trip/RAW must go before Trip can be empty. The Finder folder holds only an accepted system file,
// so it goes too.
TEST(UndoCleanup, RemovesEmptyCreatedFoldersDeepestFirst) {
  UndoScene s;
  const std::string trip = s.created("Trip");
  const std::string raw = s.created("Trip/RAW");
  const std::string finder = s.created("Finder");
  std::ofstream(finder + "/.DS_Store", std::ios::binary) << kDsStore;
  EXPECT_EQ(s.cleanup(), "ok");
  EXPECT_FALSE(stdfs::exists(raw));
  EXPECT_FALSE(stdfs::exists(trip));  // emptied by its created child
  EXPECT_FALSE(stdfs::exists(finder));
  EXPECT_TRUE(stdfs::exists(s.out));  // never created by the move
  // Running it again is harmless.
  EXPECT_EQ(s.cleanup(), "ok");
}

TEST(UndoCleanup, KeepsEverythingItCannotProve) {
  UndoScene s;
  // A lowercase name is not accepted.
  const std::string lower = s.created("lower");
  std::ofstream(lower + "/.ds_store", std::ios::binary) << kDsStore;
  // The right name with the wrong content is kept.
  const std::string header = s.created("header");
  std::ofstream(header + "/.DS_Store", std::ios::binary) << "not a Finder file";
  // Another file beside the system file keeps it.
  const std::string two = s.created("two");
  std::ofstream(two + "/.DS_Store", std::ios::binary) << kDsStore;
  std::ofstream(two + "/a.jpg") << "photo";
  // A symlink in place of the file is not a regular file.
  const std::string linked = s.created("linked");
  std::ofstream(s.out + "/real", std::ios::binary) << kDsStore;
  stdfs::create_symlink(s.out + "/real", linked + "/.DS_Store");
  // The folder now at this path has a different identity from the recorded one.
  const std::string remade = s.created("remade");
  stdfs::rename(remade, s.out + "/remade-old");
  stdfs::create_directories(remade);
  const std::string unplanned = s.created("unplanned", false);
  // This folder was created by "earlier", not by "m".
  const std::string reused = s.created("reused", true, "earlier");
  const std::string replaced_by_link = s.created("target-of-link");
  stdfs::remove(replaced_by_link);
  stdfs::create_directories(s.out + "/elsewhere");
  // The recorded path is now a symlink to a folder. It is neither removed nor followed into
  // "elsewhere".
  stdfs::create_directory_symlink(s.out + "/elsewhere", replaced_by_link);

  EXPECT_EQ(s.cleanup(), "ok");
  // symlink_status checks each entry itself, so a symlink counts as kept even when its target is
  // gone.
  for (const auto& kept : {lower + "/.ds_store", header + "/.DS_Store", two + "/.DS_Store", two + "/a.jpg",
                           linked + "/.DS_Store", remade, unplanned, reused, s.out + "/elsewhere"})
    EXPECT_TRUE(stdfs::exists(stdfs::symlink_status(kept))) << kept;
  EXPECT_TRUE(stdfs::is_symlink(replaced_by_link));
}

TEST(UndoCleanup, PlannedDirectoriesMatchByExactText) {
  UndoScene s;
  const std::string trip = s.created("Trip", false);
  // "Trip/" with a trailing slash does not match the recorded "Trip", so the folder stays until
  // the exact text is planned.
  s.planned.push_back(trip + "/");
  EXPECT_EQ(s.cleanup(), "ok");
  EXPECT_TRUE(stdfs::exists(trip));
  s.planned = {trip};
  EXPECT_EQ(s.cleanup(), "ok");
  EXPECT_FALSE(stdfs::exists(trip));
}

}  // namespace

/*
 * Checks the move preflight, which either passes a planned operation, or a list of them, or
 * returns the first refusal as a message that names the path at fault. Each test builds a Scene
 * with a real source photo and an existing destination folder, breaks one thing on disk or in the
 * Operation, and compares the message with what outcome() returns. The cases also fix the order of
 * the checks, both within one operation and across a list. That order holds when answers are
 * gathered beforehand by Preflight::ask, and for hash differences that only the content check can
 * find.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "execution/preflight.hpp"
#include "move_test_support.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using execution::Operation;

// A source folder with one photo, a destination folder that exists, and the
// planned move of the photo into it.
struct Scene {
  test_support::TempDir tmp;
  // root is the source root and out is the existing destination folder below it; destination is
  // out plus the photo's name.
  std::string root, source, out, destination;
  Operation op;

  Scene() {
    // Resolved with canonical so that the root path holds no symbolic link of its own, which the
    // link check would otherwise report in every case.
    root = stdfs::canonical(tmp.path()).string() + "/src";
    stdfs::create_directories(root + "/trip");
    source = tmp.write("src/trip/IMG_1.JPG", "photo bytes").string();
    out = root + "/NORVALE/Trip";
    stdfs::create_directories(out);
    destination = out + "/IMG_1.JPG";
    // The source root is also the destination root, since out lies below root. The scene's fields
    // are plain copies, so a test that changes a path must also change the matching field of op.
    op = move_test::plan("e1", 3, root, source, root, destination);
  }
};

// Flattens the Result to text, "ok" on success and the refusal message otherwise, so one EXPECT_EQ
// covers both. The tests show required refusing a missing destination folder and full adding the
// content check.
std::string outcome(const Operation& op, bool required = false, bool full = false) {
  auto r = execution::preflight(op, required, full);
  return r ? "ok" : r.error();
}

TEST(PreflightCheck, RefusalTable) {
  struct Case {
    std::string label;
    std::function<void(Scene&)> arrange;
    std::function<std::string(const Scene&)> expected;
    // Passed as outcome's second argument; only the last row sets it, so a missing folder that
    // passes in the row before is refused there.
    bool required = false;
  };
  const Case cases[] = {
      {"all in order", [](Scene&) {}, [](const Scene&) { return std::string("ok"); }},
      {"case collision in the destination folder",
       [](Scene& s) { std::ofstream(s.out + "/img_1.jpg") << "other"; },
       [](const Scene& s) { return "Destination filename conflicts (including case): " + s.destination; }},
      {"Unicode form collision",
       [](Scene& s) {
         // The destination name in decomposed form, the existing file composed.
         s.destination = s.out + "/Cafe\xCC\x81.JPG";
         // Changing s.destination alone would leave the operation's own destination as it was.
         s.op.destination = s.destination;
         std::ofstream(s.out + "/caf\xC3\xA9.jpg") << "other";
       },
       [](const Scene& s) { return "Destination filename conflicts (including case): " + s.destination; }},
      {"leftover partial", [](Scene& s) { std::ofstream(s.op.temporary) << "half"; },
       [](const Scene& s) { return "Temporary file needs recovery: " + s.op.temporary; }},
      {"claimed source left behind", [](Scene& s) { std::ofstream(s.op.sourceRecovery) << "x"; },
       [](const Scene& s) { return "Source recovery file needs inspection: " + s.op.sourceRecovery; }},
      {"destination occupied", [](Scene& s) { std::ofstream(s.destination) << "x"; },
       [](const Scene& s) { return "Destination already exists: " + s.destination; }},
      {"replaced destination root",
       [](Scene& s) {
         // Records out's identity now; the rename and re-creation below leave a folder at the same
         // path with a different identity, which is what the check must notice.
         s.op.destinationRoot = s.out;
         s.op.destinationRootIdentity = move_test::must(platform::filesystem::identity(s.out));
         stdfs::rename(s.out, s.out + "-old");
         stdfs::create_directories(s.out);
       },
       [](const Scene&) { return std::string("Selected source or destination directory was replaced"); }},
      {"source root gone",
       [](Scene& s) { s.op.sourceRoot = s.root + "/gone"; },
       [](const Scene&) { return std::string("No such file or directory (os error 2)"); }},
      {"symbolic link in the destination path",
       [](Scene& s) {
         // The link leads to the real destination folder, yet it is refused for being on the path,
         // and the message names the link rather than the file.
         stdfs::create_directory_symlink(s.out, s.root + "/link");
         s.op.destination = s.root + "/link/IMG_1.JPG";
       },
       [](const Scene& s) { return "Symbolic link in execution path: " + s.root + "/link"; }},
      {"source grew", [](Scene& s) { std::ofstream(s.source, std::ios::app) << "more"; },
       [](const Scene& s) { return "Source changed or missing: " + s.source; }},
      {"source replaced by a copy",
       [](Scene& s) {
         // Copy then rename keeps the bytes and size but puts a new file at the source path, so
         // only its identity differs from the plan.
         stdfs::copy_file(s.source, s.source + ".tmp");
         stdfs::rename(s.source + ".tmp", s.source);
       },
       [](const Scene& s) { return "Source changed or missing: " + s.source; }},
      {"missing destination folder, not required",
       [](Scene& s) {
         s.op.destination = s.out + "/new/deeper/IMG_1.JPG";
         // Even a leftover temporary is not examined when the folder is yet to be made.
       },
       [](const Scene&) { return std::string("ok"); }},
      {"missing destination folder, required", [](Scene& s) { s.op.destination = s.out + "/new/IMG_1.JPG"; },
       [](const Scene&) { return std::string("Destination directory is missing"); }, true},
  };
  for (const auto& c : cases) {
    // A fresh Scene per row, so no row's changes reach the next.
    Scene s;
    c.arrange(s);
    EXPECT_EQ(outcome(s.op, c.required), c.expected(s)) << c.label;
  }
}

TEST(PreflightCheck, UnwritableFolders) {
  {
    Scene s;
    move_test::Unwritable guard(s.root + "/trip");
    // GTEST_SKIP returns from the whole test, so the second block runs only once the flag has been
    // seen to take effect.
    if (!guard.effective()) GTEST_SKIP() << "the file system refuses the immutable flag";
    EXPECT_EQ(outcome(s.op), "Directory is not writable: " + s.root + "/trip");
  }
  {
    // The destination folder does not exist yet: its nearest existing ancestor must be writable.
    Scene s;
    // The folder new is missing, so the writable check falls on out, its nearest existing
    // ancestor, which the guard makes unwritable.
    s.op.destination = s.out + "/new/IMG_1.JPG";
    move_test::Unwritable guard(s.out);
    EXPECT_EQ(outcome(s.op), "Directory is not writable: " + s.out);
  }
}

// With preserveDestinationPath set, the folders below the mirror root are judged name by name
// against the disk, and the destination must stay inside the source root.
TEST(PreflightCheck, MirroredDestinations) {
  Scene s;
  stdfs::create_directories(s.root + "/NORVALE/DUPLICATES/Trip");
  auto mirrored = [&](const std::string& relative_folder) {
    Operation op = s.op;
    op.preserveDestinationPath = true;
    op.destination = s.root + "/NORVALE/DUPLICATES/" + relative_folder + "/IMG_1.JPG";
    return op;
  };
  // The folder exists with exactly the planned name, or not at all.
  EXPECT_EQ(outcome(mirrored("Trip")), "ok");
  EXPECT_EQ(outcome(mirrored("Other/x")), "ok");
  // trip differs from the existing Trip only in case and is refused; the message names the planned
  // folder as written, in lower case.
  EXPECT_EQ(outcome(mirrored("trip")),
            "Mirrored destination folder conflicts (including case or Unicode): " + s.root + "/NORVALE/DUPLICATES/trip");
  // Components are compared as written: ".." is never resolved, it is refused.
  EXPECT_EQ(outcome(mirrored("../../../elsewhere")), "Invalid mirrored destination");
  Operation outside = s.op;
  outside.preserveDestinationPath = true;
  outside.destination = "/elsewhere/IMG_1.JPG";
  // A destination outside the source root gets its own message, apart from the refusal of ..
  // above.
  EXPECT_EQ(outcome(outside), "Mirrored destination escapes source");
}

// Writes other bytes over the start of a file and puts its modification
// time back: size and times read as before, only the content differs.
void edit_keeping_times(const std::string& path, const char* bytes) {
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  {
    // Opening with in and out does not truncate, so the bytes overwrite the start and the size is
    // kept: "PHOTO" over "photo bytes" leaves 11 bytes.
    std::ofstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f << bytes;
  }
  // UTIME_OMIT leaves the access time alone; the second entry puts the saved modification time
  // back, nanoseconds included.
  struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(PreflightCheck, ContentEditKeepingMetadataPassesOnlyWithoutTheContentCheck) {
  Scene s;
  edit_keeping_times(s.source, "PHOTO");

  EXPECT_EQ(outcome(s.op), "ok");
  // With full set the content is hashed, and the edit that the metadata check passed is found.
  EXPECT_EQ(outcome(s.op, false, true), "Source changed or missing: " + s.source);
  // The list check finds the same edit, so it includes the content check.
  auto all = execution::preflight_all({s.op});
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), "Source changed or missing: " + s.source);
}

// A file's own answers asked beforehand (as a chunk asks them on several
// threads) give each check the outcome it has when it asks them itself.
TEST(PreflightCheck, AnswersAskedBeforehandDecideAsTheCheckWould) {
  struct Case {
    std::string label;
    std::function<void(Scene&)> arrange;
    std::function<std::string(const Scene&)> expected;
  };
  const Case cases[] = {
      {"all in order", [](Scene&) {}, [](const Scene&) { return std::string("ok"); }},
      {"source touched",
       [](Scene& s) { stdfs::last_write_time(s.source, stdfs::last_write_time(s.source) + std::chrono::seconds(3)); },
       [](const Scene& s) { return "Source changed or missing: " + s.source; }},
      {"source replaced by the same bytes and times",
       [](Scene& s) {
         // Made beside it first, so that it cannot get the old file's inode.
         std::ofstream(s.source + ".new") << "photo bytes";
         // Bytes, size and modification time now all match the plan; only the identity tells the
         // new file from the old.
         stdfs::last_write_time(s.source + ".new", stdfs::last_write_time(s.source));
         stdfs::rename(s.source + ".new", s.source);
       },
       [](const Scene& s) { return "Source changed or missing: " + s.source; }},
      {"source gone", [](Scene& s) { stdfs::remove(s.source); },
       [](const Scene& s) { return "Source changed or missing: " + s.source; }},
      {"recovery file present", [](Scene& s) { std::ofstream(s.op.sourceRecovery) << "x"; },
       [](const Scene& s) { return "Source recovery file needs inspection: " + s.op.sourceRecovery; }},
      {"temporary present", [](Scene& s) { std::ofstream(s.op.temporary) << "x"; },
       [](const Scene& s) { return "Temporary file needs recovery: " + s.op.temporary; }},
      {"recovery and temporary present",
       [](Scene& s) {
         std::ofstream(s.op.sourceRecovery) << "x";
         std::ofstream(s.op.temporary) << "x";
       },
       [](const Scene& s) { return "Source recovery file needs inspection: " + s.op.sourceRecovery; }},
      {"destination and temporary present",
       [](Scene& s) {
         std::ofstream(s.destination) << "x";
         std::ofstream(s.op.temporary) << "x";
       },
       [](const Scene& s) { return "Destination already exists: " + s.destination; }},
      {"source is a link to its own bytes",
       [](Scene& s) {
         stdfs::rename(s.source, s.source + ".real");
         stdfs::create_symlink(s.source + ".real", s.source);
       },
       [](const Scene& s) { return "Symbolic link in execution path: " + s.source; }},
      {"destination is a dangling link", [](Scene& s) { stdfs::create_symlink(s.root + "/nowhere", s.destination); },
       [](const Scene& s) { return "Symbolic link in execution path: " + s.destination; }},
      {"source and destination are links",
       [](Scene& s) {
         stdfs::rename(s.source, s.source + ".real");
         stdfs::create_symlink(s.source + ".real", s.source);
         // With both links present the source's is reported, so the source is checked before the
         // destination.
         stdfs::create_symlink(s.root + "/nowhere", s.destination);
       },
       [](const Scene& s) { return "Symbolic link in execution path: " + s.source; }},
      {"destination folder is a link",
       [](Scene& s) {
         stdfs::rename(s.out, s.out + ".real");
         stdfs::create_symlink(s.out + ".real", s.out);
       },
       [](const Scene& s) { return "Symbolic link in execution path: " + s.out; }},
  };
  for (const auto& c : cases) {
    Scene s;
    c.arrange(s);
    const auto asked = execution::Preflight::ask(s.op);
    // required is true as in the outcome call below, full is false so no hash is taken, and the
    // answers gathered beforehand are passed by pointer.
    auto r = execution::Preflight().check(s.op, true, false, &asked);
    EXPECT_EQ(r ? "ok" : r.error(), c.expected(s)) << c.label;
    // Asking itself must give the same text; the two-fault rows fix the order: recovery file
    // before temporary, destination before temporary.
    EXPECT_EQ(outcome(s.op, true), c.expected(s)) << c.label;
  }
}

TEST(PreflightAll, ChecksEveryOperationInOrder) {
  // An empty list passes.
  EXPECT_TRUE(execution::preflight_all({}));
  Scene s;
  auto second_source = s.tmp.write("src/trip/IMG_2.JPG", "second").string();
  Operation second = move_test::plan("e1", 4, s.root, second_source, s.root, s.out + "/IMG_2.JPG");
  auto ok = execution::preflight_all({s.op, second});
  EXPECT_TRUE(ok) << ok.error();
  // Now both operations fail in different ways, so the order of the list decides which refusal is
  // returned.
  stdfs::remove(second_source);
  std::ofstream(s.op.temporary) << "half";
  // The first failure in stored order is reported.
  auto r = execution::preflight_all({s.op, second});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Temporary file needs recovery: " + s.op.temporary);
  r = execution::preflight_all({second, s.op});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Source changed or missing: " + second_source);
}

// A source whose bytes changed under the same metadata fails only by its
// hash; that failure takes its place in stored order, after the same
// operation's other checks.
TEST(PreflightAll, AHashDifferenceTakesItsPlaceInOrder) {
  Scene s;
  auto edited_source = s.tmp.write("src/trip/IMG_2.JPG", "second").string();
  Operation edited = move_test::plan("e1", 4, s.root, edited_source, s.root, s.out + "/IMG_2.JPG");
  // Size and times still match the plan, so only the hash can find this edit.
  edit_keeping_times(edited_source, "S");
  std::ofstream(s.op.temporary) << "half";
  const std::string edited_text = "Source changed or missing: " + edited_source;
  const std::string temporary_text = "Temporary file needs recovery: " + s.op.temporary;
  auto outcome_all = [](const std::vector<Operation>& ops) {
    auto r = execution::preflight_all(ops);
    return r ? "ok" : r.error();
  };
  // edited comes first, so its hash difference is reported ahead of the temporary of the later
  // s.op.
  EXPECT_EQ(outcome_all({edited, s.op}), edited_text);
  EXPECT_EQ(outcome_all({s.op, edited}), temporary_text);
  // Both at one operation: its check comes first.
  std::ofstream(edited.temporary) << "half";
  // edited now fails twice, and its temporary is reported rather than its hash.
  EXPECT_EQ(outcome_all({edited, s.op}), "Temporary file needs recovery: " + edited.temporary);
}

// A list long enough to be checked in several stretches at once still
// reports the failure that checking it in turn meets first, wherever the
// stretches split it, with each hash difference in its place.
TEST(PreflightAll, TheFirstFailureInStoredOrderAcrossALongList) {
  enum class Fault { Gone, Temporary, Edited };
  struct Case {
    std::string label;
    std::vector<std::pair<size_t, Fault>> faults;
    std::optional<std::pair<size_t, Fault>> expected;  // none: all pass
  };
  // In every row the expected fault is the one at the lowest index, whatever order the faults are
  // listed in; faults sit at both ends, far apart, side by side, and mixed with hash differences.
  const Case cases[] = {
      {"all in order", {}, std::nullopt},
      {"only the last operation", {{1029, Fault::Temporary}}, std::pair{1029, Fault::Temporary}},
      {"only the first operation", {{0, Fault::Gone}}, std::pair{0, Fault::Gone}},
      {"a later stretch fails too", {{900, Fault::Gone}, {300, Fault::Temporary}}, std::pair{300, Fault::Temporary}},
      {"neighbours across any split",
       {{1029, Fault::Gone}, {257, Fault::Temporary}, {256, Fault::Temporary}, {255, Fault::Gone}},
       std::pair{255, Fault::Gone}},
      {"a hash difference before a later check failure",
       {{600, Fault::Temporary}, {100, Fault::Edited}},
       std::pair{100, Fault::Edited}},
      {"a check failure before a later hash difference",
       {{700, Fault::Edited}, {400, Fault::Gone}},
       std::pair{400, Fault::Gone}},
      {"a hash difference just before a check failure",
       {{801, Fault::Temporary}, {800, Fault::Edited}},
       std::pair{800, Fault::Edited}},
  };
  for (const auto& c : cases) {
    // A new temporary folder per row, so each row starts from 1030 untouched files.
    test_support::TempDir tmp;
    const std::string root = stdfs::canonical(tmp.path()).string() + "/src";
    const std::string out = root + "/NORVALE/Trip";
    stdfs::create_directories(out);
    std::vector<Operation> ops;
    for (size_t i = 0; i < 1030; ++i) {
      const std::string name = "IMG_" + std::to_string(i) + ".JPG";
      const auto source = tmp.write("src/trip/" + name, "photo " + std::to_string(i)).string();
      // Ordinals run from 1 to 1030, one above each index, and each source's text includes its
      // index.
      ops.push_back(move_test::plan("e1", i + 1, root, source, root, out + "/" + name));
    }
    for (const auto& [at, fault] : c.faults) {
      const Operation& op = ops[at];
      if (fault == Fault::Gone) stdfs::remove(op.source);
      if (fault == Fault::Temporary) std::ofstream(op.temporary) << "half";
      if (fault == Fault::Edited) {
        // Other bytes under the same size and times: only the hash tells.
        edit_keeping_times(op.source, "P");
      }
    }
    auto r = execution::preflight_all(ops);
    if (!c.expected) {
      EXPECT_TRUE(r) << c.label << ": " << r.error();
      continue;
    }
    const auto& [at, fault] = *c.expected;
    ASSERT_FALSE(r) << c.label;
    // Gone and Edited both produce the source-changed message; only Temporary names the temporary
    // path.
    EXPECT_EQ(r.error(), fault == Fault::Temporary ? "Temporary file needs recovery: " + ops[at].temporary
                                                   : "Source changed or missing: " + ops[at].source)
        << c.label;
  }
}

}  // namespace

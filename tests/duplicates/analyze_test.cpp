// The duplicate check on real files of a real project database.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/sha256.hpp"
#include "duplicates/analyze.hpp"
#include "library.hpp"

namespace {

namespace fs = std::filesystem;
using duplicates_test::Library;
using duplicates_test::middle_differs;

// A report as readable lines: "set retained <- copy, copy", "partial path,
// path", "folder name|name".
std::vector<std::string> describe(const grouping::duplicates_report::Report& r, const fs::path& root) {
  // Lines come out in report order: sets first, then partial matches, then membership folders.
  // Expectations therefore also pin the order, and folder paths are made relative to the library
  // root with names joined by "|".
  std::vector<std::string> out;
  for (const auto& set : r.sets) {
    std::string line = "set " + set.retained.id + " <-";
    // The first copy follows a space and later ones follow ", ", giving "set file:a/photo.jpg <-
    // file:b/copy of photo.jpg, file:c/renamed.jpg".
    for (size_t i = 0; i < set.copies.size(); ++i) line += (i ? ", " : " ") + set.copies[i].id;
    out.push_back(line);
  }
  for (const auto& group : r.partial_matches) {
    std::string line = "partial";
    for (size_t i = 0; i < group.size(); ++i) line += (i ? ", " : " ") + group[i].relative_path;
    out.push_back(line);
  }
  for (const auto& d : r.membership_directories)
    out.push_back("folder " + fs::path(d.path).lexically_relative(root).string() + " " + fmt::format("{}", fmt::join(d.names, "|")));
  return out;
}

// Holds the cancel flag and records each progress value analyze reports, in order. on_progress
// lets a test act at a given count, for example by touching a file or raising the flag.
struct Check {
  std::atomic<bool> cancel{false};
  std::vector<uint64_t> progress;
  std::function<void(uint64_t)> on_progress;
  common::Result<grouping::duplicates_report::Report> run(Library& lib) {
    // "root" is the root id that Library inserts into library_roots. The progress lambda captures
    // this Check by reference.
    return duplicates::analyze(lib.conn(), "root", cancel, [&](uint64_t n) {
      progress.push_back(n);
      if (on_progress) on_progress(n);
    });
  }
};

// Three files share the photo bytes, two asset groups hold the same JPEG and RAW bytes,
// phone/DSC_1.JPG matches only the JPEG of those groups, the two other.jpg files share size and
// fingerprint but not bytes, and lone.jpg has a size no other file has.
TEST(Analyze, FindsWholeCopiesPartialMatchesAndMemberFolders) {
  Library lib;
  const std::string photo = "photo bytes " + std::string(5000, 'p');
  const std::string raw = "raw sensor data " + std::string(9000, 'r');
  const std::string jpeg = "jpeg of the raw " + std::string(7000, 'j');
  lib.add("a/photo.jpg", photo);
  lib.add("b/copy of photo.jpg", photo);
  lib.add("c/renamed.jpg", photo);
  lib.add("a/DSC_1.JPG", jpeg, "pair-a", "PRIMARY");
  lib.add("a/DSC_1.NEF", raw, "pair-a", "RAW");
  lib.add("backup/DSC_1.JPG", jpeg, "pair-backup", "PRIMARY");
  lib.add("backup/DSC_1.NEF", raw, "pair-backup", "RAW");
  lib.add("phone/DSC_1.JPG", jpeg);  // copied without its RAW
  // middle_differs gives both files 300000 bytes and the same quick fingerprint, so only a full
  // hash separates them and they form no set.
  lib.add("a/other.jpg", middle_differs(300000, '1'));
  lib.add("b/other.jpg", middle_differs(300000, '2'));  // same size and fingerprint, other bytes
  lib.add("a/lone.jpg", "nothing like it");

  Check check;
  auto report = check.run(lib);
  ASSERT_TRUE(report) << report.error();
  // The folder list holds a, b, backup and c but not phone, whose file appears only in a partial
  // match.
  EXPECT_EQ(describe(*report, lib.root()), (std::vector<std::string>{
                                               "set pair-a <- pair-backup",
                                               "set file:a/photo.jpg <- file:b/copy of photo.jpg, file:c/renamed.jpg",
                                               "partial a/DSC_1.JPG, phone/DSC_1.JPG",
                                               "folder a DSC_1.JPG|DSC_1.NEF|lone.jpg|other.jpg|photo.jpg",
                                               "folder b copy of photo.jpg|other.jpg",
                                               "folder backup DSC_1.JPG|DSC_1.NEF",
                                               "folder c renamed.jpg",
                                           }));
  // Four extra files: the two files of pair-backup plus the two photo copies.
  EXPECT_EQ(report->extra_files, 4u);
  // Of the eleven files, only lone.jpg (15 bytes) has no size match. The three photos, two JPEGs
  // of the groups plus the phone JPEG, two RAWs and two other.jpg files make 10 hashed.
  EXPECT_EQ(report->checked_files, 10u);  // everything but the lone file
  EXPECT_TRUE(report->issues.empty());
  // One progress step per hashed file, counting up to checked_files.
  EXPECT_EQ(check.progress, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

  // The evidence is what the files are, and the report reads back as written.
  const auto& raw_file = report->sets[0].retained.files[1];
  EXPECT_EQ(raw_file.relative_path, "a/DSC_1.NEF");
  EXPECT_EQ(raw_file.role, "RAW");
  EXPECT_EQ(raw_file.size_bytes, raw.size());
  EXPECT_EQ(raw_file.sha256, common::sha256_hex(raw));
  EXPECT_EQ(raw_file.absolute_path, lib.path("a/DSC_1.NEF").string());
  EXPECT_TRUE(raw_file.identity.starts_with("unix:"));
  // Writing the report to JSON text and reading it back must give an equal report.
  EXPECT_EQ(common::json::from_text<grouping::duplicates_report::Report>(common::json::to_text(*report)), *report);
}

// "first" and "second file" have unique sizes. The two same.jpg files collide, but one lies under
// the NORVALE output folder, so nothing is hashed and no progress is reported.
TEST(Analyze, HashesOnlyCollidingFilesOutsideTheOutputFolder) {
  Library lib;
  lib.add("a/one.jpg", "first");
  lib.add("a/two.jpg", "second file");
  lib.add("a/same.jpg", "kept bytes");
  lib.add("NORVALE/Trip/same.jpg", "kept bytes");  // already moved by the organiser
  Check check;
  auto report = check.run(lib);
  ASSERT_TRUE(report) << report.error();
  // Equal to a default Report: no sets, matches, folders, counts or issues.
  EXPECT_EQ(*report, grouping::duplicates_report::Report{});
  EXPECT_TRUE(check.progress.empty());
}

TEST(Analyze, AFileThatChangedSinceTheInventoryFormsNoSet) {
  Library lib;
  lib.add("a/x.jpg", "same bytes");
  lib.add("b/x.jpg", "same bytes");
  lib.add("c/x.jpg", "same bytes");
  // Appending after record() makes the file's size differ from its inventory row.
  std::ofstream(lib.path("b/x.jpg"), std::ios::app) << " and more";
  Check check;
  auto report = check.run(lib);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(describe(*report, lib.root()),
            (std::vector<std::string>{"set file:a/x.jpg <- file:c/x.jpg", "folder a x.jpg", "folder c x.jpg"}));
  EXPECT_EQ(report->issues, std::vector<std::string>{"File changed since inventory"});
  // All three files are still counted as checked, though b/x.jpg only yields the issue.
  EXPECT_EQ(report->checked_files, 3u);
}

// A file touched after it was hashed, before its set is confirmed, is
// reported and its set is not trusted.
TEST(Analyze, AFileTouchedAfterHashingIsReportedNotTrusted) {
  Library lib;
  lib.add("a/x.jpg", "same bytes");
  lib.add("b/x.jpg", "same bytes");
  Check check;
  // After the second file is hashed, b/x.jpg's modification time is set back an hour without
  // touching its bytes. The set is then dropped with an issue and no extra files are counted.
  check.on_progress = [&](uint64_t n) {
    if (n == 2) fs::last_write_time(lib.path("b/x.jpg"), fs::last_write_time(lib.path("b/x.jpg")) - std::chrono::hours(1));
  };
  auto report = check.run(lib);
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->sets.empty());
  EXPECT_EQ(report->issues, std::vector<std::string>{"A candidate changed while comparing files; rescan to check it."});
  EXPECT_EQ(report->extra_files, 0u);
}

TEST(Analyze, AFileTheInventoryLacksInAMemberFolderEndsTheCheck) {
  struct Case {
    std::vector<std::string> extra;  // written into b/ without a row
    bool refused;
  };
  // A dotfile and the exact name "Thumbs.db" are tolerated in a member folder. "untracked.jpg" and
  // lowercase "thumbs.db" are refused, so that name match is case-sensitive.
  for (const auto& c : std::vector<Case>{{{".hidden.jpg", "Thumbs.db"}, false},
                                         {{"untracked.jpg"}, true},
                                         {{"thumbs.db"}, true}}) {
    SCOPED_TRACE(c.extra.front());
    Library lib;
    lib.add("a/x.jpg", "same bytes");
    lib.add("b/x.jpg", "same bytes");
    fs::create_directories(lib.path("b/sub folder"));  // folders never count
    for (const auto& name : c.extra) std::ofstream(lib.path("b/" + name)) << "?";
    Check check;
    auto report = check.run(lib);
    if (c.refused) {
      ASSERT_FALSE(report);
      // A refusal is an error result naming folder b, not a report with an issue.
      EXPECT_EQ(report.error(), "Companion membership changed in " + lib.path("b").string() + ". Scan again.");
    } else {
      ASSERT_TRUE(report) << report.error();
      EXPECT_EQ(report->sets.size(), 1u);
    }
  }
}

TEST(Analyze, CancellingWhileHashingEndsTheCheck) {
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "before" : "while hashing");
    Library lib;
    // Forty files whose content repeats every 20 (i % 20) and spreads over ten folders, so every
    // size collides and each file needs hashing.
    for (int i = 0; i < 40; ++i) lib.add(fmt::format("d{}/x{}.jpg", i % 10, i), fmt::format("bytes {}", i % 20) + std::string(200000, 'z'));
    Check check;
    // With the flag raised before the call, on_progress is never reached because no file is
    // hashed. Otherwise the first progress step raises it.
    if (before) check.cancel = true;
    check.on_progress = [&](uint64_t) { check.cancel = true; };
    auto report = check.run(lib);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), "Duplicate check cancelled");
    // How many files the workers finish once the flag is up depends on the
    // scheduler; a check cancelled before it starts hashes none.
    if (before) {
      EXPECT_TRUE(check.progress.empty());
    }
  }
}

}  // namespace

// Re-validation of a report against the disk and the database, directly and
// through the move engine's check of the report frozen in an execution.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "duplicates/analyze.hpp"
#include "duplicates/install.hpp"
#include "duplicates/validate.hpp"
#include "execution/hooks.hpp"
#include "library.hpp"

namespace {

namespace fs = std::filesystem;
using duplicates_test::Library;

// Two sets: a file copied from a/ to b/, and a RAW+JPEG pair copied likewise.
grouping::duplicates_report::Report scanned(Library& lib) {
  // Builds one single-file set and one RAW+JPEG pair set, both copied from a/ to b/. On failure it
  // returns an empty report, so each case then fails on its own expectation.
  lib.add("a/x.jpg", "same bytes");
  lib.add("b/x.jpg", "same bytes");
  lib.add("a/P.JPG", "jpeg bytes", "pair-a", "PRIMARY");
  lib.add("a/P.NEF", "raw bytes", "pair-a", "RAW");
  lib.add("b/P.JPG", "jpeg bytes", "pair-b", "PRIMARY");
  lib.add("b/P.NEF", "raw bytes", "pair-b", "RAW");
  std::atomic<bool> cancel{false};
  auto report = duplicates::analyze(lib.conn(), "root", cancel, {});
  EXPECT_TRUE(report) << report.error();
  EXPECT_EQ(report ? report->sets.size() : 0u, 2u);
  return report ? *report : grouping::duplicates_report::Report{};
}

// Each case changes a freshly scanned library and then validates. expected is a function because
// some messages hold absolute paths of that library.
TEST(Validate, RefusesWhatChangedSinceTheScan) {
  struct Case {
    const char* name;
    std::function<void(Library&, grouping::duplicates_report::Report&)> change;
    std::function<std::string(Library&)> expected;  // "" when the report still holds
  };
  auto text = [](std::string s) { return [s](Library&) { return s; }; };
  const std::vector<Case> cases = {
      {"nothing", [](Library&, grouping::duplicates_report::Report&) {}, text("")},
      {"a touched copy",
       [](Library& lib, grouping::duplicates_report::Report&) {
         // Only the modification time moves back an hour and the bytes stay the same, yet the copy
         // is refused by path.
         fs::last_write_time(lib.path("b/x.jpg"), fs::last_write_time(lib.path("b/x.jpg")) - std::chrono::hours(1));
       },
       text("Duplicate evidence changed: b/x.jpg. Scan and review again.")},
      {"a RAW rewritten with other bytes of its size",
       [](Library& lib, grouping::duplicates_report::Report&) {
         // "RAW BYTES" has the 9 bytes of "raw bytes", so size still matches and only the content
         // differs.
         std::ofstream(lib.path("b/P.NEF"), std::ios::binary) << "RAW BYTES";
       },
       text("Duplicate evidence changed: b/P.NEF. Scan and review again.")},
      {"a new file in a member folder",
       [](Library& lib, grouping::duplicates_report::Report&) { std::ofstream(lib.path("a/new.jpg")) << "new"; },
       [](Library& lib) {
         // A new visible file in a member folder is refused with that folder's path, while the
         // hidden ".new.jpg" case below is accepted.
         return "Companion membership changed in " + lib.path("a").string() + ". Scan and review again.";
       }},
      {"a new hidden file in a member folder",
       [](Library& lib, grouping::duplicates_report::Report&) { std::ofstream(lib.path("a/.new.jpg")) << "new"; },
       text("")},
      {"a companion added to a retained pair",
       [](Library& lib, grouping::duplicates_report::Report&) {
         // A SIDECAR member joins pair-a; INSERT OR IGNORE keeps the existing group row. The
         // refusal names no folder.
         lib.add("elsewhere/P.xmp", "<xmp/>", "pair-a", "SIDECAR");
       },
       text("Companion membership changed. Scan and review again.")},
      {"a copy that left its pair",
       [](Library& lib, grouping::duplicates_report::Report&) {
         // Removing b/P.NEF from pair-b changes membership in the database only, with the files
         // left on disk.
         ASSERT_TRUE(lib.conn().execute("DELETE FROM asset_group_members WHERE media_file_id='b/P.NEF'"));
       },
       text("Companion membership changed. Scan and review again.")},
      // Without folder listings the folder step passes and the files are
      // still checked one by one.
      {"a copy replaced by a link, in a report without folder listings",
       [](Library& lib, grouping::duplicates_report::Report& report) {
         // With folder listings cleared, the folder step passes and the link is caught when
         // b/x.jpg itself is checked.
         report.membership_directories.clear();
         fs::remove(lib.path("b/x.jpg"));
         fs::create_symlink(lib.path("a/x.jpg"), lib.path("b/x.jpg"));
       },
       [](Library& lib) { return "Symbolic link in execution path: " + lib.path("b/x.jpg").string(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    auto report = scanned(lib);
    c.change(lib, report);
    auto valid = duplicates::validate(report, lib.conn());
    std::string expected = c.expected(lib);
    if (expected.empty())
      EXPECT_TRUE(valid) << valid.error();
    else
      EXPECT_EQ(valid ? "valid" : valid.error(), expected);
  }
}

// With no sets, validation passes even with asset_group_members dropped and a folder listed that
// does not exist.
TEST(Validate, AReportWithoutSetsIsValidWithoutLooking) {
  Library lib;
  ASSERT_TRUE(lib.conn().execute("DROP TABLE asset_group_members"));
  grouping::duplicates_report::Report report;
  report.membership_directories = {{"/no/such/folder", {"x"}}};
  EXPECT_TRUE(duplicates::validate(report, lib.conn()));
}

// The move engine asks through its hook with the report as its execution
// record froze it.
TEST(Validate, TheMoveEngineChecksTheFrozenReport) {
  duplicates::install_hooks();
  Library lib;
  auto report = scanned(lib);
  auto& check = execution::hooks::installed().validate_duplicate_evidence;
  EXPECT_TRUE(check(common::json::to_value(report), lib.conn()));
  // A JSON array is not a report, so the hook refuses it as unreadable.
  auto unreadable = check(common::json::Value::array(), lib.conn());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "Duplicate check evidence is unreadable; scan and review again");
  // A file added to b after the scan makes the frozen report fail the folder check for b.
  std::ofstream(lib.path("b/new.jpg")) << "new";
  auto changed = check(common::json::to_value(report), lib.conn());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "Companion membership changed in " + lib.path("b").string() + ". Scan and review again.");
  execution::hooks::installed() = execution::hooks::defaults();
}

}  // namespace

// Loading a review's stored report, the WhatsApp "Sent" view of it, the
// items its copies exclude, and choosing which copy to keep.
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "duplicates/load.hpp"
#include "library.hpp"

namespace {

using duplicates_test::Library;
using grouping::duplicates_report::Evidence;
using grouping::duplicates_report::Report;
using grouping::duplicates_report::Unit;

constexpr const char* kSent = "Phone/WhatsApp Media/WhatsApp Images/Sent/";

Unit unit(const std::string& id, const std::vector<std::string>& paths) {
  Unit u{id, {}};
  for (const auto& p : paths) u.files.push_back(Evidence{p, p, "/library/" + p, "PRIMARY", 10, "h", "unix:1:1", "s"});
  return u;
}

// "retained <- copies" per set, then "partial paths" per group.
std::vector<std::string> describe(const Report& r) {
  std::vector<std::string> out;
  for (const auto& set : r.sets) {
    std::string line = set.retained.id + " <-";
    for (const auto& c : set.copies) line += " " + c.id;
    out.push_back(line);
  }
  for (const auto& group : r.partial_matches) {
    std::string line = "partial";
    for (const auto& f : group) line += " " + f.relative_path;
    out.push_back(line);
  }
  return out;
}

// Three sets and two partial matches, some of them in a "Sent" folder.
Report stored_report() {
  const std::string sent = kSent;
  Report r;
  r.sets.push_back({unit("sent-first", {sent + "a.jpg"}), {unit("pair-b", {"b.jpg", "b.nef"}), unit("file:c", {"c.jpg"})}});
  r.sets.push_back({unit("file:d", {"d.jpg"}), {unit("file:sent-d", {sent + "d.jpg"})}});
  r.sets.push_back({unit("file:e", {"e.jpg"}), {unit("file:f", {"f.jpg"})}});
  r.partial_matches.push_back({unit("x", {"g.jpg"}).files[0], unit("y", {sent + "g.jpg"}).files[0]});
  r.partial_matches.push_back(
      {unit("x", {"h.jpg"}).files[0], unit("y", {sent + "h.jpg"}).files[0], unit("z", {"i.jpg"}).files[0]});
  r.extra_files = 5;
  r.checked_files = 17;
  r.issues = {"one file could not be read"};
  r.membership_directories = {{"/library", {"a.jpg"}}};
  return r;
}

TEST(Load, NoReportUnlessTheSessionChecksDuplicatesAndItsScanMadeOne) {
  Library lib;
  lib.session("off", false, common::json::to_text(stored_report()));
  lib.session("none", true, std::nullopt);
  lib.session("on", true, common::json::to_text(stored_report()));
  for (const char* id : {"off", "none", "unknown"}) {
    auto loaded = duplicates::load(lib.conn(), id);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(*loaded) << id;
  }
  lib.exclude_whatsapp_sent(false);
  auto loaded = duplicates::load(lib.conn(), "on");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, stored_report());
}

TEST(Load, AnUnreadableStoredReportIsTheReadersError) {
  Library lib;
  lib.session("s", true, R"({"sets":[],"partialMatches":[],"extraFiles":-1,"checkedFiles":0,"issues":[]})");
  auto loaded = duplicates::load(lib.conn(), "s");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "invalid value: integer `-1`, expected u64 at line 1 column 46");
}

TEST(Load, LeavesWhatsAppSentFilesOutOfTheViewOnly) {
  Library lib;
  lib.session("s", true, common::json::to_text(stored_report()));  // the setting is on when absent
  auto loaded = duplicates::load(lib.conn(), "s");
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : loaded.error());
  const Report& view = **loaded;
  EXPECT_EQ(describe(view), (std::vector<std::string>{"pair-b <- file:c", "file:e <- file:f", "partial h.jpg i.jpg"}));
  EXPECT_EQ(view.extra_files, 2u);
  EXPECT_EQ(view.checked_files, 17u);
  EXPECT_EQ(view.issues, stored_report().issues);
  EXPECT_EQ(view.membership_directories, stored_report().membership_directories);
  // The stored text is left as the scan wrote it.
  auto text = lib.conn().query_text("SELECT report_json FROM sort_scan_evidence WHERE session_id='s'");
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, common::json::to_text(stored_report()));
}

TEST(Load, ExcludedItemsAreTheCopiesWithoutTheFilePrefix) {
  EXPECT_EQ(stored_report().excluded_items(), (std::set<std::string>{"pair-b", "c", "sent-d", "f"}));
  EXPECT_EQ(Report{}.excluded_items(), std::set<std::string>{});
}

// Keeping a copy changes the stored report without losing what the view
// leaves out: with the setting turned off later, every unit is still there.
TEST(Load, KeepingACopyChangesTheStoredReportNotJustTheView) {
  Library lib;
  lib.session("s", true, common::json::to_text(stored_report()));
  auto loaded = duplicates::load_stored(lib.conn(), "s");
  ASSERT_TRUE(loaded && *loaded);
  auto& report = **loaded;
  // A retained unit, a unit only the stored report holds and an unknown id
  // are no copies of the view; nothing changes.
  for (const char* refused : {"pair-b", "file:sent-d", "sent-first", "file:x", " file:c"})
    EXPECT_FALSE(report.keep_copy(refused)) << refused;
  EXPECT_EQ(report.stored, stored_report());

  ASSERT_TRUE(report.keep_copy("file:c"));
  EXPECT_EQ(describe(report.view),
            (std::vector<std::string>{"file:c <- pair-b", "file:e <- file:f", "partial h.jpg i.jpg"}));
  EXPECT_EQ(describe(report.stored), (std::vector<std::string>{"file:c <- pair-b sent-first", "file:d <- file:sent-d",
                                                               "file:e <- file:f", "partial g.jpg " + std::string(kSent) + "g.jpg",
                                                               "partial h.jpg " + std::string(kSent) + "h.jpg i.jpg"}));
  EXPECT_EQ(report.stored.extra_files, 5u);
  EXPECT_EQ(report.view.extra_files, 3u);  // pair-b is now a copy, of two files
  EXPECT_EQ(report.view, duplicates::without_whatsapp_sent(report.stored));

  ASSERT_TRUE(lib.conn().execute("UPDATE sort_scan_evidence SET report_json=?1 WHERE session_id='s'",
                                 {common::json::to_text(report.stored)}));
  lib.exclude_whatsapp_sent(false);
  auto all = duplicates::load(lib.conn(), "s");
  ASSERT_TRUE(all && *all);
  EXPECT_EQ(**all, report.stored);
}

}  // namespace

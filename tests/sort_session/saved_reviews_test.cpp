// Saved reviews on real folders: the recent list, resuming and forgetting.
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "history_support.hpp"
#include "preparation/media_access.hpp"
#include "review_support.hpp"
#include "sort_session/history.hpp"
#include "sort_session/purge.hpp"
#include "sort_session/settings.hpp"
#include "store/image_cache_lock.hpp"
#include "store/settings.hpp"

namespace {

namespace fs = std::filesystem;
namespace history = sort_session::history;
using review_test::one;
using review_test::Review;
using review_test::rows;

// The error text of a failed call; empty on success.
template <class T>
std::string failure(const common::Result<T>& r) {
  return r ? "" : r.error();
}

// A project with several photo folders, each chosen in turn.
struct Folders : Review {
  // The folder is created first because choosing a missing folder is refused. Duplicates are
  // checked, visual comparison is off and no first-run choices are passed. Each call chooses a new
  // root, which makes the previous review inactive.
  sort_session::Session choose_folder(const std::string& name) {
    fs::create_directories(dir / name);
    auto s = sort_session::choose_source_with_defaults(project, dir / name, true, false, std::nullopt);
    EXPECT_TRUE(s) << (s ? "" : s.error());
    return s ? std::move(*s) : sort_session::Session{};
  }
  // Returns the ids in the order history::recent gives them. A failed read records a test failure
  // and returns an empty list, so the comparisons after it still run and show a diff.
  std::vector<std::string> recent_ids() {
    auto list = history::recent(project);
    EXPECT_TRUE(list) << (list ? "" : list.error());
    std::vector<std::string> out;
    if (list)
      for (const auto& s : *list) out.push_back(s.id);
    return out;
  }
};

TEST(SavedReviews, TheRecentListHoldsTheNewestReviewOfTheFiveFoldersOpenedLast) {
  Folders f;
  std::vector<sort_session::Session> chosen;
  // Seven folders are chosen in turn. Each choice makes its review active and gives it the next
  // last_opened counter, 1 to 7.
  for (int i = 1; i <= 7; ++i) chosen.push_back(f.choose_folder("folder" + std::to_string(i)));
  // Only five entries come back, newest first: folders 7 down to 3. The reviews of folder1 and
  // folder2 fall off the list.
  EXPECT_EQ(f.recent_ids(), (std::vector<std::string>{chosen[6].id, chosen[5].id, chosen[4].id, chosen[3].id,
                                                      chosen[2].id}));

  // folder2 again: its new review comes first and hides its older one, even
  // though the older one's counter is above 0.
  auto again = f.choose_folder("folder2");
  // folder2's new review enters at the front and pushes folder3 out. The older folder2 review is
  // not listed, because each folder appears only once.
  EXPECT_EQ(f.recent_ids(),
            (std::vector<std::string>{again.id, chosen[6].id, chosen[5].id, chosen[4].id, chosen[3].id}));
  auto c = f.conn();
  // The hidden review still holds counter 2 from its own choice, which is above 0 and above
  // folder3's counter.
  EXPECT_EQ(one(c, "SELECT last_opened FROM sort_sessions WHERE id=?1", {chosen[1].id}), "2");

  auto list = history::recent(f.project);
  ASSERT_TRUE(list);
  const auto& first = list->front();
  // The front entry is the active review, and its body must match what choose returned for it.
  EXPECT_EQ(first.body(), again.body()) << "the active review reads as restore gives it";
  // Paths are stored in canonical form, so they are compared with fs::canonical rather than with
  // the raw temp path, which may lie under a link.
  EXPECT_EQ((*list)[1].project_path, fs::canonical(f.project).string());
  EXPECT_EQ((*list)[1].source_path, fs::canonical(f.dir / "folder7").string());
}

// An inactive review shows the settings it was left with, as stored: the
// bounds are checked only when it is resumed, which then changes nothing.
TEST(SavedReviews, SavedSettingsAreShownAsStoredAndCheckedOnResume) {
  Folders f;
  auto first = f.choose_folder("first");
  f.choose_folder("second");
  auto c = f.conn();
  // A min group size of 12, outside the allowed 2 to 10, is written straight into the first
  // review's saved settings, bypassing the checks that a normal save makes.
  ASSERT_TRUE(c.execute("UPDATE sort_sessions SET grouping_settings_json=json_set(grouping_settings_json,"
                        "'$.minGroupSize',12) WHERE id=?1",
                        {first.id}));
  // The inactive first review has the lower counter, so it is listed second.
  auto list = history::recent(f.project);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].id, first.id);
  // The list reads the out-of-range value as stored and does not refuse it.
  EXPECT_EQ((*list)[1].settings.min_group_size, 12u);

  // Both tables are snapshotted so the test can show that the refused resume wrote nothing: no
  // active flag, no counter, no saved settings and no shared settings row.
  const auto before = rows(c, "SELECT id,active,last_opened,grouping_settings_json FROM sort_sessions ORDER BY id");
  const auto settings_before = rows(c, "SELECT settings_json FROM sort_settings");
  auto resumed = history::resume(f.project, first.id);
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error(),
            "Choose 2\u201310 photos per group, a home distance of 1\u20131,000 km and a valid UTC offset.");
  EXPECT_EQ(rows(c, "SELECT id,active,last_opened,grouping_settings_json FROM sort_sessions ORDER BY id"), before);
  EXPECT_EQ(rows(c, "SELECT settings_json FROM sort_settings"), settings_before);

  // A saved text that does not read at all fails the list with the reader's text.
  ASSERT_TRUE(c.execute("UPDATE sort_sessions SET grouping_settings_json='[' WHERE id=?1", {first.id}));
  auto broken = history::recent(f.project);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), common::json::parse("[").error());
}

TEST(SavedReviews, ResumingPutsTheSavedSettingsBackAsAWholeRecord) {
  Folders f;
  auto first = f.choose_folder("first");
  auto c = f.conn();
  // The first review is left with 7 photos per group and a dark window.
  ASSERT_TRUE(c.execute("UPDATE sort_settings SET settings_json=json_set(settings_json,'$.minGroupSize',7,"
                        "'$.theme','dark')"));
  // Choosing the second review saves the first review's settings into its sort_sessions row before
  // the new review takes over the shared row.
  auto second = f.choose_folder("second");
  ASSERT_TRUE(c.execute("UPDATE sort_settings SET settings_json=json_set(settings_json,'$.minGroupSize',4)"));

  // Resuming saves the second review's settings (4), restores the first review's saved record (7,
  // dark) and gives the first review counter 3.
  auto resumed = history::resume(f.project, first.id);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(resumed->id, first.id);
  EXPECT_EQ(resumed->settings.min_group_size, 7u);
  EXPECT_EQ(one(c, "SELECT json_extract(settings_json,'$.minGroupSize')||json_extract(settings_json,'$.theme') "
                   "FROM sort_settings"),
            "7dark");
  // The review it replaced keeps what was in force for it.
  EXPECT_EQ(rows(c, "SELECT id=?1,active,last_opened,json_extract(grouping_settings_json,'$.minGroupSize') "
                    "FROM sort_sessions ORDER BY last_opened",
                 {first.id}),
            (std::vector<std::string>{"0|0|2|4", "1|1|3|7"}));
  EXPECT_EQ(f.recent_ids(), (std::vector<std::string>{first.id, second.id}));

  // Resuming the active review only raises its counter.
  const auto settings_row = one(c, "SELECT settings_json FROM sort_settings");
  // A value that no reader would accept is put in the saved column, so any read or rewrite of it
  // during the next resume would show.
  ASSERT_TRUE(c.execute("UPDATE sort_sessions SET grouping_settings_json='untouched' WHERE id=?1", {first.id}));
  ASSERT_TRUE(history::resume(f.project, first.id));
  // The counter goes from 3 to 4, while the saved column and the shared settings row stay as they
  // were.
  EXPECT_EQ(one(c, "SELECT last_opened||grouping_settings_json FROM sort_sessions WHERE id=?1", {first.id}),
            "4untouched");
  EXPECT_EQ(one(c, "SELECT settings_json FROM sort_settings"), settings_row);
}

TEST(SavedReviews, AReviewThatNeverStoppedBeingActiveTakesTheSettingsInForce) {
  Folders f;
  auto first = f.choose_folder("first");
  f.choose_folder("second");
  auto c = f.conn();
  // A NULL saved column means nothing was saved for the review, so resuming it takes the shared
  // row as it stands (5) without rewriting it.
  ASSERT_TRUE(c.execute("UPDATE sort_sessions SET grouping_settings_json=NULL WHERE id=?1", {first.id}));
  ASSERT_TRUE(c.execute("UPDATE sort_settings SET settings_json=json_set(settings_json,'$.minGroupSize',5)"));
  const auto settings_row = one(c, "SELECT settings_json FROM sort_settings");
  auto resumed = history::resume(f.project, first.id);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(resumed->settings.min_group_size, 5u);
  EXPECT_EQ(one(c, "SELECT settings_json FROM sort_settings"), settings_row);
}

TEST(SavedReviews, ResumeRefusals) {
  Folders f;
  auto gone = f.choose_folder("gone");
  auto replaced = f.choose_folder("replaced");
  auto kept = f.choose_folder("kept");
  // gone is deleted. replaced is moved aside and a new empty folder takes its path, so the path
  // matches but the folder is a different one.
  fs::remove_all(f.dir / "gone");
  fs::rename(f.dir / "replaced", f.dir / "replaced-old");
  fs::create_directories(f.dir / "replaced");
  // A blank id is refused as missing. An id with spaces around it is looked up as given and finds
  // no review. gone fails the folder check, and replaced fails the folder-changed check.
  struct Case {
    std::string id;
    std::string error;
  } cases[] = {
      {" \t", "Session ID is required"},
      {"nobody", "This saved review is unavailable."},
      {" " + gone.id + " ", "This saved review is unavailable."},  // looked up with its spaces
      {gone.id, sort_session::kUnavailable},
      {replaced.id, history::kFolderChanged},
  };
  auto c = f.conn();
  const auto before = rows(c, "SELECT id,active,last_opened FROM sort_sessions ORDER BY id");
  for (const auto& cs : cases) {
    auto resumed = history::resume(f.project, cs.id);
    ASSERT_FALSE(resumed) << cs.id;
    EXPECT_EQ(resumed.error(), cs.error) << cs.id;
  }
  // An execution snapshot in status APPLYING marks an interrupted Apply. While it exists, both
  // resume and forget are refused.
  ASSERT_TRUE(c.execute("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES('u','p','{}','APPLYING')"));
  const std::string interrupted = "Resolve the interrupted Apply before changing review decisions or scanning";
  EXPECT_EQ(failure(history::resume(f.project, kept.id)), interrupted);
  EXPECT_EQ(failure(history::forget_recent(f.project, kept.id)), interrupted);
  // None of the refusals changed any review's active flag or counter.
  EXPECT_EQ(rows(c, "SELECT id,active,last_opened FROM sort_sessions ORDER BY id"), before);
}

// Forgetting hides the folder from the list and drops its cached images;
// its history and the move previews of the project stay.
TEST(SavedReviews, ForgetHidesTheFolderAndDropsOnlyItsImages) {
  history_test::Remembered r;
  // Roots a and b: a-new is active with counter 2, while a-old and b-s are inactive.
  r.run("INSERT INTO sort_sessions(id,root_id,active,last_opened) VALUES('a-old','a',0,1),('a-new','a',1,2),"
        "('b-s','b',0,3)");
  r.execution("preview", "b-s", "PREVIEW");
  // Triggers and the preview execution row are captured to show that forgetting leaves them alone.
  const auto triggers = r.triggers();
  auto list = history::recent(r.project);
  ASSERT_TRUE(list) << list.error();
  // One entry per root: a's newest review and b-s.
  ASSERT_EQ(list->size(), 2u);

  {
    // While the image-cache read lock is held, forget is refused, leaving the table contents and
    // all six cached files in place.
    auto reading = store::image_cache_lock::read(r.project);
    ASSERT_TRUE(reading);
    const auto rows = r.contents();
    // Forgetting a-old forgets folder a as a whole, so the list then holds only b-s.
    auto busy = history::forget_recent(r.project, "a-old");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "Image previews are still being generated; retry shortly");
    EXPECT_EQ(r.contents(), rows);
    EXPECT_EQ(r.cached().size(), 6u);
  }
  EXPECT_EQ(failure(history::forget_recent(r.project, " ")), "Session ID is required");
  EXPECT_EQ(failure(history::forget_recent(r.project, "nobody")), "This saved review is unavailable.");

  auto forgotten = history::forget_recent(r.project, "a-old");
  ASSERT_TRUE(forgotten) << forgotten.error();
  list = history::recent(r.project);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().id, "b-s");
  // a-new stays active, but its counter is set to 0.
  EXPECT_EQ(r.count("SELECT COUNT(*) FROM sort_sessions WHERE active=1 AND id='a-new' AND last_opened=0"), 1)
      << "still the active review";
  // a's two media rows go back to pending thumbnails with no token and priority 0. b's row stays
  // READY, and its two cached files are the only ones left.
  EXPECT_EQ(r.count("SELECT COUNT(*) FROM media_files WHERE root_id='a' AND thumbnail_status='PENDING' AND "
                    "thumbnail_token IS NULL AND thumbnail_priority=0"),
            2);
  EXPECT_EQ(r.count("SELECT COUNT(*) FROM media_files WHERE root_id='b' AND thumbnail_status='READY'"), 1);
  EXPECT_EQ(r.cached(), (std::vector<std::string>{"previews/b-one-1600.jpg", "thumbnails/b-one.jpg"}));
  EXPECT_EQ(r.status("preview"), "PREVIEW");
  EXPECT_EQ(r.triggers(), triggers);
  EXPECT_EQ(r.count("SELECT COUNT(*) FROM sort_adjustments"), 0);
  EXPECT_EQ(r.count("SELECT COUNT(*) FROM sort_sessions"), 3) << "the history stays";
}

TEST(SavedReviews, AForgottenFolderIsListedAgainWhenResumed) {
  Folders f;
  auto first = f.choose_folder("first");
  auto second = f.choose_folder("second");
  // Forgetting hides the first folder. Resuming it gives it a new counter, so it is listed again
  // at the front.
  ASSERT_TRUE(history::forget_recent(f.project, first.id));
  EXPECT_EQ(f.recent_ids(), (std::vector<std::string>{second.id}));
  ASSERT_TRUE(history::resume(f.project, first.id));
  EXPECT_EQ(f.recent_ids(), (std::vector<std::string>{first.id, second.id}));
}

// What the page of a review was given to read ends with that review: when
// another review replaces it, when it is forgotten, when its history is
// deleted.
TEST(SavedReviews, AReviewsGrantsEndWhenItIsReplacedForgottenOrDeleted) {
  Folders f;
  // One shared scope. grant ties a path to a review id, and allows tells whether that path is
  // currently granted.
  auto& scope = preparation::media::window_scope();
  auto granted_to = [&](const sort_session::Session& review, const std::string& name) {
    const std::string path = fs::canonical(f.dir.write("shown/" + name, name)).string();
    EXPECT_TRUE(preparation::media::grant(fs::path(path), scope, review.id));
    EXPECT_TRUE(scope.allows(path));
    return path;
  };
  auto first = f.choose_folder("first");
  const std::string shown_first = granted_to(first, "1.jpg");
  // Choosing a new review ends the grants of the review that was active.
  auto second = f.choose_folder("second");
  EXPECT_FALSE(scope.allows(shown_first)) << "replaced by a new review";
  const std::string shown_second = granted_to(second, "2.jpg");

  // Resuming a saved review likewise ends the grants of the review it replaces.
  ASSERT_TRUE(history::resume(f.project, first.id));
  EXPECT_FALSE(scope.allows(shown_second)) << "replaced by a saved review";
  // A grant that a command makes for a review already ended is not kept.
  EXPECT_TRUE(preparation::media::grant(fs::path(shown_second), scope, second.id));
  EXPECT_FALSE(scope.allows(shown_second));

  auto third = f.choose_folder("third");
  const std::string shown_third = granted_to(third, "3.jpg");
  // Forgetting the active review ends its grants too.
  ASSERT_TRUE(history::forget_recent(f.project, third.id));
  EXPECT_FALSE(scope.allows(shown_third)) << "forgotten";

  auto fourth = f.choose_folder("fourth");
  const std::string shown_fourth = granted_to(fourth, "4.jpg");
  // Deleting a review's history ends its grants as well.
  ASSERT_TRUE(sort_session::purge::delete_history(f.project, fourth.id));
  EXPECT_FALSE(scope.allows(shown_fourth)) << "its history deleted";
}

}  // namespace

// The edit transaction, undo and redo, the edit list and its snapshots.
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "review_support.hpp"
#include "sort_session/edit.hpp"
#include "store/job_slot.hpp"

namespace {

namespace fs = std::filesystem;
using review_test::one;
using review_test::Review;
using review_test::rows;
namespace adj = grouping::adjustment;
using sort_session::edits::Stack;

// Each test starts from a fresh Review with one chosen session, a connection to its database and
// the photos that two_events writes under the session's root. The tests of this file go only
// through the edit transaction, undo and redo, pushes and the stored edit list.
class Edits : public ::testing::Test {
 protected:
  Review r;
  sort_session::Session session = r.choose();
  common::sqlite::Connection c = r.conn();

  void SetUp() override {
    r.two_events(session.root_id);
    // A move preview row 'p' in PREVIEW status lets each test see whether an edit invalidated it:
    // a committed change turns it to INVALIDATED, while a refusal or a change that leaves the list
    // equal keeps PREVIEW.
    ASSERT_TRUE(c.execute("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES('p','p','{}','PREVIEW')"));
  }

  // An edit that appends one edit naming the item.
  common::Result<grouping::GroupPlan> send_to_random(const std::string& item) {
    // sort_session::edit hands the change the derived state and the open connection; this change
    // appends exactly one SendToRandom adjustment for the item, and edit answers with the plan it
    // derives.
    return sort_session::edit(r.project, [&](const sort_session::plan::Derived& d, common::sqlite::Connection& conn) {
      return sort_session::append(conn, d.session.id, {adj::SendToRandom{item}});
    });
  }
  // Reads this session's stored adjustments and renders them as the JSON text the tests compare,
  // e.g. "[]" when nothing is stored.
  std::string edit_list() { return grouping::adjustments_text(*sort_session::adjustments(c, session.id)); }
  // Counts this session's rows in the named table, returned as text such as "0" or "100", so it
  // compares directly with string literals.
  std::string depth(const char* table) {
    return one(c, std::string("SELECT count(*) FROM ") + table + " WHERE session_id=?1", {session.id});
  }
  // Returns the status of row 'p' as text, "PREVIEW" until an edit invalidates it.
  std::string preview() { return one(c, "SELECT status FROM execution_snapshots WHERE id='p'"); }
};

TEST_F(Edits, AChangeIsRememberedAndAnsweredWithTheCommittedPlan) {
  auto plan = send_to_random("a1");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->has_adjustments);
  EXPECT_TRUE(plan->can_undo_edit);
  EXPECT_FALSE(plan->can_redo_edit);
  EXPECT_EQ(edit_list(), R"([{"kind":"sendToRandom","item_id":"a1"}])");
  // The undo stack holds one snapshot, the state before the edit: no adjustments and the preset
  // "balanced".
  EXPECT_EQ(rows(c, "SELECT snapshot_json FROM sort_edit_history"),
            (std::vector<std::string>{R"({"adjustments":[],"preset":"balanced"})"}));
  // A committed change invalidates any prepared move preview.
  EXPECT_EQ(preview(), "INVALIDATED");
  // A later read derives the same plan that edit answered with inside the transaction.
  auto reread = sort_session::groups(r.project);
  ASSERT_TRUE(reread);
  EXPECT_EQ(*reread, *plan);
}

TEST_F(Edits, AChangeThatLeavesTheListEqualIsNotRemembered) {
  // A redo row is planted first so the test can show that a change which alters nothing leaves the
  // redo stack alone.
  ASSERT_TRUE(c.execute("INSERT INTO sort_edit_redo_history(session_id,snapshot_json) VALUES(?1,'{}')", {session.id}));
  // Deleting and writing back the same edits leaves the list equal.
  auto plan = sort_session::edit(r.project, [](const sort_session::plan::Derived&, common::sqlite::Connection&) {
    // Success with no writes of its own.
    return common::Result<void>{};
  });
  ASSERT_TRUE(plan) << plan.error();
  // No undo snapshot is pushed, the planted redo row survives, and the preview stays valid.
  EXPECT_EQ(depth("sort_edit_history"), "0");
  EXPECT_EQ(depth("sort_edit_redo_history"), "1");
  EXPECT_EQ(preview(), "PREVIEW");
}

// Four refusals in a row, each with a different cause; the checks at the end show that none of
// them left the edit list, the undo stack or the preview changed.
TEST_F(Edits, RefusalsRollEverythingBack) {
  // The change itself refuses after writing.
  auto refused = sort_session::edit(
      r.project, [](const sort_session::plan::Derived& d, common::sqlite::Connection& conn) -> common::Result<void> {
        // The append succeeds before the error, so the test proves the appended row is rolled
        // back, not merely never written.
        if (auto added = sort_session::append(conn, d.session.id, {adj::SendToDeleted{"a1"}}); !added) return added;
        return std::unexpected("No.");
      });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No.");

  // The reply cannot be made: the edit does not stay committed behind an error.
  auto unanswered =
      sort_session::edit(r.project, [&](const sort_session::plan::Derived& d, common::sqlite::Connection& conn) {
        // This file under the source folder makes the reply fail with kDestinationEncoding after
        // the append has already been made.
        r.dir.write("photos/NORVALE/bad-\xff", "x");
        return sort_session::append(conn, d.session.id, {adj::SendToDeleted{"a1"}});
      });
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error(), sort_session::kDestinationEncoding);
  // The folder is removed so the later edits of this test are not refused for the same reason.
  fs::remove_all(r.source / "NORVALE");

  {
    // While the reserved job slot is held, any edit is refused with kSlotTaken; the slot is let go
    // at the end of this block.
    auto slot = store::job_slot::reserve(r.project);
    auto busy = send_to_random("a1");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), store::job_slot::kSlotTaken);
  }
  // An INTERRUPTED execution snapshot blocks every edit before the change runs, which the flag ran
  // proves.
  ASSERT_TRUE(c.execute("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES('u','u','{}','INTERRUPTED')"));
  bool ran = false;
  auto unfinished = sort_session::edit(r.project, [&](const sort_session::plan::Derived&, common::sqlite::Connection&) {
    ran = true;
    return common::Result<void>{};
  });
  ASSERT_FALSE(unfinished);
  EXPECT_EQ(unfinished.error(), "Resolve the interrupted Apply before changing review decisions or scanning");
  EXPECT_FALSE(ran);

  // After all four refusals the session is as the fixture left it.
  EXPECT_EQ(edit_list(), "[]");
  EXPECT_EQ(depth("sort_edit_history"), "0");
  EXPECT_EQ(preview(), "PREVIEW");
}

TEST_F(Edits, UndoAndRedoWithinTheCap) {
  // 101 changing edits: the state before the first is trimmed away.
  for (int i = 0; i < 101; ++i) ASSERT_TRUE(send_to_random(i % 2 ? "a1" : "a2")) << i;
  // The undo stack is capped at 100 entries for the session; the 101st push trims the oldest.
  EXPECT_EQ(depth("sort_edit_history"), "100");
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(sort_session::edits::restore_history(r.project, Stack::Undo)) << i;
  // The oldest kept state is the one after the first edit.
  EXPECT_EQ(edit_list(), R"([{"kind":"sendToRandom","item_id":"a2"}])");
  // Once all 100 kept states are undone, a further undo is refused with kNothingToUndo, and all
  // 100 are now on the redo stack.
  auto none = sort_session::edits::restore_history(r.project, Stack::Undo);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), sort_session::edits::kNothingToUndo);
  EXPECT_EQ(depth("sort_edit_redo_history"), "100");

  // One redo re-applies the second edit, so both stacks still hold entries.
  auto redone = sort_session::edits::restore_history(r.project, Stack::Redo);
  ASSERT_TRUE(redone) << redone.error();
  EXPECT_TRUE(redone->can_undo_edit);
  EXPECT_TRUE(redone->can_redo_edit);
  EXPECT_EQ(edit_list(), R"([{"kind":"sendToRandom","item_id":"a2"},{"kind":"sendToRandom","item_id":"a1"}])");
  // A new edit after an undo empties the redo stack.
  ASSERT_TRUE(send_to_random("b1"));
  EXPECT_EQ(depth("sort_edit_redo_history"), "0");
  // The new edit cleared the redo stack, so redo is refused with kNothingToRedo.
  auto nothing = sort_session::edits::restore_history(r.project, Stack::Redo);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), sort_session::edits::kNothingToRedo);
}

TEST_F(Edits, EditUndoRedoReturnsToTheEditedState) {
  ASSERT_TRUE(send_to_random("a1"));
  // The undo stack as it was right after the edit, to check that undo then redo rebuilds it
  // exactly.
  const auto undo_after_edit = rows(c, "SELECT snapshot_json FROM sort_edit_history");
  auto undone = sort_session::edits::restore_history(r.project, Stack::Undo);
  ASSERT_TRUE(undone) << undone.error();
  // Undoing the only edit leaves no adjustments, nothing more to undo and one state to redo.
  EXPECT_FALSE(undone->has_adjustments);
  EXPECT_FALSE(undone->can_undo_edit);
  EXPECT_TRUE(undone->can_redo_edit);
  ASSERT_TRUE(sort_session::edits::restore_history(r.project, Stack::Redo));
  EXPECT_EQ(edit_list(), R"([{"kind":"sendToRandom","item_id":"a1"}])");
  EXPECT_EQ(rows(c, "SELECT snapshot_json FROM sort_edit_history"), undo_after_edit);
  // Redo moved its snapshot back, leaving the redo stack empty.
  EXPECT_EQ(depth("sort_edit_redo_history"), "0");
}

// A planted snapshot is the last pushed and so the next one undo pops; only its "preset" key is
// written back into the settings row.
TEST_F(Edits, UndoRestoresThePresetKeyOnly) {
  const std::string before = one(c, "SELECT settings_json FROM sort_settings");
  // The same preset: the settings row is not touched.
  ASSERT_TRUE(c.execute("INSERT INTO sort_edit_history(session_id,snapshot_json) VALUES(?1,?2)",
                        {session.id, std::string(R"({"preset":"balanced","adjustments":[],"extra":[1]})")}));
  // The preset equals the one in force, so the settings row stays byte for byte as before and the
  // unknown key "extra" is ignored.
  ASSERT_TRUE(sort_session::edits::restore_history(r.project, Stack::Undo));
  EXPECT_EQ(one(c, "SELECT settings_json FROM sort_settings"), before);

  // Another preset, from the array form: only "preset" changes.
  ASSERT_TRUE(c.execute("INSERT INTO sort_edit_history(session_id,snapshot_json) VALUES(?1,?2)",
                        {session.id, std::string(R"([[{"kind":"startGroup","item_id":"b2"}],"fewerLarger"])")}));
  // A snapshot in the array form [adjustments, preset] is read as well; here the preset is
  // fewerLarger.
  auto plan = sort_session::edits::restore_history(r.project, Stack::Undo);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->preset, store::grouping_config::Preset::FewerLarger);
  // Setting the preset back to balanced gives the original settings row, so no other key of the
  // settings changed.
  EXPECT_EQ(one(c, "SELECT json_set(settings_json,'$.preset','balanced')=?1 FROM sort_settings", {before}), "1");
  EXPECT_EQ(edit_list(), R"([{"kind":"startGroup","item_id":"b2"}])");
  // The state before went onto the redo stack with the preset then in force.
  EXPECT_EQ(one(c, "SELECT snapshot_json FROM sort_edit_redo_history ORDER BY ordinal DESC LIMIT 1"),
            R"({"adjustments":[],"preset":"balanced"})");
}

// An undo whose snapshot fails to parse is refused and changes nothing.
TEST_F(Edits, AnUnreadableSnapshotChangesNothing) {
  ASSERT_TRUE(send_to_random("a1"));
  ASSERT_TRUE(c.execute("INSERT INTO sort_edit_history(session_id,snapshot_json) VALUES(?1,'{\"adjustments\":[]}')",
                        {session.id}));
  auto bad = sort_session::edits::restore_history(r.project, Stack::Undo);
  ASSERT_FALSE(bad);
  // The snapshot lacks "preset", and the parse error names that field.
  EXPECT_NE(bad.error().find("missing field `preset`"), std::string::npos) << bad.error();
  EXPECT_EQ(edit_list(), R"([{"kind":"sendToRandom","item_id":"a1"}])");
  // Two undo entries remain: the real one from the edit and the planted bad one, which was not
  // popped.
  EXPECT_EQ(depth("sort_edit_history"), "2");
  // The failed undo pushed nothing onto the redo stack.
  EXPECT_EQ(depth("sort_edit_redo_history"), "0");
}

// Pushes trim only the pushing session's stack to 100; another session's rows on the same table
// are never counted or removed.
TEST_F(Edits, PushesTrimOnlyTheirOwnSession) {
  auto other = r.choose();  // a second session of the same folder
  // A snapshot with no adjustments and the Balanced preset, pushed again and again.
  const sort_session::edits::Snapshot empty{{}, store::grouping_config::Preset::Balanced};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sort_session::edits::push(c, session.id, empty, Stack::Redo));
  for (int i = 0; i < 105; ++i) ASSERT_TRUE(sort_session::edits::push(c, other.id, empty, Stack::Redo));
  // The first session's three rows survive the other session's trimming.
  EXPECT_EQ(depth("sort_edit_redo_history"), "3");
  // The expected minimum fits ordinals that run across both sessions: the three pushes take 1 to
  // 3, the other session's 105 take 4 to 108, and keeping the newest 100 leaves 9 to 108.
  EXPECT_EQ(one(c, "SELECT count(*),min(ordinal) FROM sort_edit_redo_history WHERE session_id=?1", {other.id}),
            "100|9");
}

// Stored edits are kept per session and read back in append order; one row that cannot be read
// makes the whole read fail instead of being skipped.
TEST(SortSessionEditList, StoredEditsReadBackInOrderOrNotAtAll) {
  Review r;
  auto first = r.choose();
  auto second = r.choose();
  auto c = r.conn();
  for (const auto& id : {first.id, second.id}) {
    // A session with nothing stored reads as an empty list with no undo or redo history.
    EXPECT_TRUE(*sort_session::adjustments(c, id) == std::vector<grouping::Adjustment>{});
    EXPECT_FALSE(*sort_session::edits::has_history(c, id, Stack::Undo));
    EXPECT_FALSE(*sort_session::edits::has_history(c, id, Stack::Redo));
  }
  const std::vector<grouping::Adjustment> three{{adj::SplitBefore{"x"}}, {adj::Rename{"x", "Trip"}}, {adj::Restore{"y"}}};
  for (const auto& a : three) ASSERT_TRUE(sort_session::append(c, first.id, a));
  EXPECT_EQ(*sort_session::adjustments(c, first.id), three);
  // Appends to the first session are not visible from the second.
  EXPECT_TRUE(sort_session::adjustments(c, second.id)->empty());

  // A raw row whose kind no Adjustment variant knows.
  ASSERT_TRUE(c.execute("INSERT INTO sort_adjustments(session_id,adjustment_json) VALUES(?1,'{\"kind\":\"shrink\"}')",
                        {first.id}));
  auto bad = sort_session::adjustments(c, first.id);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("unknown variant `shrink`"), std::string::npos) << bad.error();
}

// check_selection accepts from 1 to 50,000 distinct ids that are all known, and refuses everything
// else with the single text kSelection.
TEST(SortSessionSelection, OneTextForEveryBadSelection) {
  std::unordered_set<std::string> known;
  std::vector<std::string> all;
  // Ids i0 to i50000, 50,001 in all, every one of them known.
  for (int i = 0; i < 50001; ++i) {
    all.push_back("i" + std::to_string(i));
    known.insert(all.back());
  }
  // The first 50,000 ids, exactly at the limit.
  const std::vector<std::string> limit(all.begin(), all.begin() + 50000);
  struct Case {
    std::string name;
    std::vector<std::string> ids;
    std::unordered_set<std::string> known;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"one", {"i1"}, known, true},
      {"50,000", limit, known, true},
      {"50,001", all, known, false},
      {"empty", {}, known, false},
      {"repeated", {"i1", "i2", "i1"}, known, false},
      {"unknown", {"i1", "zz"}, known, false},
      {"no known items", {"i1"}, {}, false},
  };
  for (const auto& tc : cases) {
    auto r = sort_session::edits::check_selection(tc.ids, tc.known);
    EXPECT_EQ(r.has_value(), tc.ok) << tc.name;
    // Every refusal uses the same text, whatever the cause.
    if (!r) {
      EXPECT_EQ(r.error(), sort_session::edits::kSelection) << tc.name;
    }
  }
}

}  // namespace

// Edits of chosen photos and the choices of preset and duplicate copy,
// through the real transactions on a real project database.
#include <gtest/gtest.h>

#include "edit_support.hpp"
#include "grouping/hooks.hpp"
#include "quality/types.hpp"
#include "sort_session/edit.hpp"
#include "sort_session/group_edits.hpp"
#include "sort_session/item_edits.hpp"
#include "store/connection.hpp"

namespace {

using review_test::one;
using review_test::rows;
using sort_session::edits::Override;
using sort_session::edits::Stack;
namespace adj = grouping::adjustment;

// Fixture for edits made through the project-level calls. The stored() helper writes edits
// straight into the session's list, and the EXPECT_UNTOUCHED counts in the tests below leave those
// writes out of the history depth.
class ItemEdits : public review_test::EditedReview {
 protected:
  // Stores the edits as if made earlier.
  void stored(std::vector<grouping::Adjustment> edits) {
    // Each edit is appended with sort_session::append, not a project-level call, so it stands for
    // an earlier decision without a step of undo history; the edits are moved out of the caller's
    // vector.
    for (auto& edit : edits) ASSERT_TRUE(sort_session::append(c, session.id, std::move(edit)));
  }
  // The last `n` edits of the list.
  std::string last(size_t n) {
    // Slices the stored list from its end, so n must not exceed the list's size: with five edits
    // and n=2 the text holds the fourth and fifth.
    auto list = *sort_session::adjustments(c, session.id);
    return grouping::adjustments_text(std::vector<grouping::Adjustment>(list.end() - static_cast<long>(n), list.end()));
  }
};

TEST_F(ItemEdits, NewGroupFromChosenPhotos) {
  ASSERT_TRUE(sort_session::rename(r.project, id_of("c1"), std::string("Old")));
  ASSERT_TRUE(sort_session::send_to_deleted(r.project, {"n1"}));
  // Previews are reset to PREVIEW so that a refused call can be seen to leave them alone and an
  // accepted one to invalidate them.
  ASSERT_TRUE(c.execute("UPDATE execution_snapshots SET status='PREVIEW'"));
  const std::string before = edit_list();
  {
    // While another holder has the project lock, the call returns an error before touching
    // anything.
    auto held = store::lock(r.project);
    ASSERT_TRUE(held);
    // A name is checked before the lock, the selection only after it.
    auto bad_name = sort_session::edits::new_group(r.project, {"c1"}, std::string(" DELETED "));
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error(), sort_session::kFolderName);
    // An empty selection under the lock does not report kSelection, so the selection is only
    // judged once the lock is taken.
    auto locked = sort_session::edits::new_group(r.project, {}, std::nullopt);
    ASSERT_FALSE(locked);
    EXPECT_NE(locked.error(), sort_session::edits::kSelection);
  }
  // An empty list, a repeated id and an unknown id are each refused as a bad selection, and the
  // list and its two history steps stay as they were.
  for (const auto& ids : std::vector<std::vector<std::string>>{{}, {"a1", "a1"}, {"a1", "zz"}}) {
    auto refused = sort_session::edits::new_group(r.project, ids, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sort_session::edits::kSelection) << ids.size();
    EXPECT_UNTOUCHED(before, "2");
  }

  // The name is trimmed of the no-break space and the tab to "Beach". The first chosen item starts
  // the group, the others are moved to it in the order given, and a rename follows. The item ids
  // come back ordered a2, b3, c1, and the folder name only has to contain the name.
  auto made = sort_session::edits::new_group(r.project, {"c1", "a2", "b3"}, std::string("\u00a0 Beach \t"));
  ASSERT_TRUE(made) << made.error();
  // The earlier rename of c1 goes; the other edits keep their order.
  EXPECT_EQ(edit_list(), R"([{"kind":"sendToDeleted","item_id":"n1"},{"kind":"startGroup","item_id":"c1"},)"
                         R"({"kind":"moveToGroup","item_id":"a2","target_item_id":"c1"},)"
                         R"({"kind":"moveToGroup","item_id":"b3","target_item_id":"c1"},)"
                         R"({"kind":"rename","first_item_id":"c1","name":"Beach"}])");
  const grouping::Group beach = group_of(*made, "c1");
  EXPECT_EQ(beach.item_ids, (std::vector<std::string>{"a2", "b3", "c1"}));
  EXPECT_TRUE(beach.renamed);
  EXPECT_NE(beach.folder_name.find("Beach"), std::string::npos) << beach.folder_name;

  // A blank name: no rename, the group gets its automatic name.
  auto unnamed = sort_session::edits::new_group(r.project, {"r1"}, std::string("   "));
  ASSERT_TRUE(unnamed) << unnamed.error();
  EXPECT_EQ(last(1), R"([{"kind":"startGroup","item_id":"r1"}])");
  EXPECT_FALSE(group_of(*unnamed, "r1").renamed);

  // Two undos take back both new_group calls, so each call is one history step however many edits
  // it added.
  ASSERT_TRUE(sort_session::edits::restore_history(r.project, Stack::Undo));
  ASSERT_TRUE(sort_session::edits::restore_history(r.project, Stack::Undo));
  EXPECT_EQ(edit_list(), before);
}

TEST_F(ItemEdits, RestoreOnlyWhatWasChanged) {
  // b2 is moved into a1's group with a history step; c3's keep is stored with no step, which is
  // why EXPECT_UNTOUCHED expects "1".
  ASSERT_TRUE(sort_session::move_to_group(r.project, {"b2"}, id_of("a1")));
  stored({{adj::KeepPhoto{"c3"}}});
  ASSERT_TRUE(c.execute("UPDATE execution_snapshots SET status='PREVIEW'"));
  const std::string before = edit_list();
  struct Case {
    std::vector<std::string> ids;
    std::string error;
  } refusals[] = {
      {{}, sort_session::edits::kSelection},
      {{"a1", "zz"}, sort_session::edits::kSelection},
      {{"a1", "a1"}, sort_session::edits::kSelection},
      {{"a1", "c1", "r1"}, sort_session::edits::kAlreadySuggested},
  };
  for (const auto& k : refusals) {
    auto refused = sort_session::edits::restore_items(r.project, k.ids);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), k.error) << k.ids.size();
    EXPECT_UNTOUCHED(before, "1");
  }

  // A selection may mix edited and unedited items: a1 gets no restore edit, while b2 and c3 each
  // get one, and b2 lands back with b1.
  auto restored = sort_session::edits::restore_items(r.project, {"a1", "b2", "c3"});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(last(2), R"([{"kind":"restore","item_id":"b2"},{"kind":"restore","item_id":"c3"}])");
  EXPECT_EQ(group_of(*restored, "b2").id, group_of(*restored, "b1").id);
  // Sent away and back again.
  ASSERT_TRUE(sort_session::send_to_random(r.project, {"a3"}));
  ASSERT_TRUE(sort_session::edits::restore_items(r.project, {"a3"}));
  EXPECT_EQ(group_of(plan(), "a3").id, group_of(plan(), "a1").id);
}

TEST_F(ItemEdits, ResetDropsEveryEditAndUndoBringsThemBack) {
  // Resetting an empty list still succeeds, adds no history and leaves nothing to undo.
  auto untouched = sort_session::reset_adjustments(r.project);
  ASSERT_TRUE(untouched) << untouched.error();
  EXPECT_FALSE(untouched->can_undo_edit);
  EXPECT_UNTOUCHED("[]", "0");

  ASSERT_TRUE(sort_session::send_to_random(r.project, {"a1"}));
  ASSERT_TRUE(sort_session::split(r.project, id_of("a2"), "a4"));
  const std::string edited = edit_list();
  auto reset = sort_session::reset_adjustments(r.project);
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_FALSE(reset->has_adjustments);
  EXPECT_EQ(edit_list(), "[]");
  // The plan returned by the reset must equal one derived afresh afterwards.
  EXPECT_EQ(*reset, [&] {
    auto p = plan();
    return p;
  }());
  // One undo brings back both edits that the reset dropped, so the reset is a single history step.
  ASSERT_TRUE(sort_session::edits::restore_history(r.project, Stack::Undo));
  EXPECT_EQ(edit_list(), edited);
}

TEST_F(ItemEdits, PresetChangesAreUndoneWithTheEditList) {
  ASSERT_TRUE(sort_session::send_to_random(r.project, {"a1"}));
  ASSERT_TRUE(c.execute("UPDATE execution_snapshots SET status='PREVIEW'"));
  const std::string settings = one(c, "SELECT settings_json FROM sort_settings");
  // Choosing the preset already in force changes neither the settings nor the edit list, and it
  // adds no history step.
  auto same = sort_session::set_preset(r.project, store::grouping_config::Preset::Balanced);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(one(c, "SELECT settings_json FROM sort_settings"), settings);
  EXPECT_UNTOUCHED(R"([{"kind":"sendToRandom","item_id":"a1"}])", "1");

  auto coarser = sort_session::set_preset(r.project, store::grouping_config::Preset::FewerLarger);
  ASSERT_TRUE(coarser) << coarser.error();
  EXPECT_EQ(coarser->preset, store::grouping_config::Preset::FewerLarger);
  EXPECT_EQ(one(c, "SELECT json_extract(settings_json,'$.preset') FROM sort_settings"), "fewerLarger");
  // The history snapshot taken before the change holds both the edit list and the preset then in
  // force, which lets undo restore the preset with the list.
  EXPECT_EQ(one(c, "SELECT snapshot_json FROM sort_edit_history ORDER BY ordinal DESC LIMIT 1"),
            R"({"adjustments":[{"kind":"sendToRandom","item_id":"a1"}],"preset":"balanced"})");
  EXPECT_EQ(preview(), "INVALIDATED");
  auto undone = sort_session::edits::restore_history(r.project, Stack::Undo);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->preset, store::grouping_config::Preset::Balanced);
  EXPECT_EQ(one(c, "SELECT json_extract(settings_json,'$.preset') FROM sort_settings"), "balanced");
}

TEST_F(ItemEdits, PresetWithoutAnActiveReviewStoresNothing) {
  // With no active session the preset call is refused before any settings or history row is
  // written.
  ASSERT_TRUE(c.execute("UPDATE sort_sessions SET active=0"));
  const std::string settings = one(c, "SELECT settings_json FROM sort_settings");
  auto refused = sort_session::set_preset(r.project, store::grouping_config::Preset::MoreSmaller);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), sort_session::kNoSession);
  EXPECT_EQ(one(c, "SELECT settings_json FROM sort_settings"), settings);
  EXPECT_EQ(one(c, "SELECT count(*) FROM sort_edit_history"), "0");
}

// The quality review's findings, put on the groups the way the quality layer
// does when visual comparison is on: a similar set {a2, a1, a3} and a bad
// shot a5 in A; a video v1 in A.
class QualityEdits : public ItemEdits {
 protected:
  // The installed hooks are global and are replaced in SetUp, so the originals are kept here and
  // put back in TearDown for the tests that follow.
  grouping::hooks::Hooks saved = grouping::hooks::installed();

  void SetUp() override {
    ItemEdits::SetUp();
    test_support::Inventory inventory(c);
    inventory.add(session.root_id, {.id = "v1", .relative_path = "v1.mp4", .media_kind = "VIDEO",
                                    .times = {{"EXIF_ORIGINAL", "2021:07:04 10:12:00"}}});
    // The hook ignores its other arguments. It gives every group holding a1 the same findings: a
    // similar set a2, a1, a3 that keeps a2, and a bad shot a5.
    grouping::hooks::installed().apply_group_quality = [](std::span<grouping::Group> groups,
                                                          const store::grouping_config::Settings&,
                                                          const grouping::hooks::QualityEvidence*,
                                                          std::span<const grouping::Adjustment>) {
      for (auto& group : groups) {
        if (std::ranges::find(group.item_ids, "a1") == group.item_ids.end()) continue;
        quality::types::GroupQuality found;
        found.similar_sets.push_back(
            {.id = "a1", .item_ids = {"a2", "a1", "a3"}, .kept_item_ids = {"a2"}, .reasons = {}, .adjusted = false});
        found.bad_shots.push_back({.item_id = "a5", .reasons = {}});
        group.quality = found.to_json();
      }
    };
    // All three rules start on; each test case then sets its own.
    quality({.visual = true, .similar = true, .bad_shots = true});
  }
  void TearDown() override { grouping::hooks::installed() = saved; }

  struct Rules {
    bool visual, similar, bad_shots;
  };
  void quality(Rules rules) {
    // The flags are bound as the text "true" or "false" and turned into JSON booleans by json(),
    // so the settings hold booleans, not strings.
    ASSERT_TRUE(c.execute("UPDATE sort_settings SET settings_json=json_set(settings_json,'$.visualComparison',json(?1),"
                          "'$.similarPhotos',json(?2),'$.badShots',json(?3))",
                          {std::string(rules.visual ? "true" : "false"), std::string(rules.similar ? "true" : "false"),
                           std::string(rules.bad_shots ? "true" : "false")}));
    // A change of the settings marks move previews stale by itself.
    ASSERT_TRUE(c.execute("UPDATE execution_snapshots SET status='PREVIEW'"));
  }
};

TEST_F(QualityEdits, KeepInsteadRefusals) {
  struct Case {
    Rules rules;
    std::string item, error;
  } cases[] = {
      {{false, true, true}, "a1", sort_session::edits::kSimilarPhotosOff},
      {{true, false, true}, "a1", sort_session::edits::kSimilarPhotosOff},
      {{true, true, true}, "zz", sort_session::edits::kPhotoChanged},
      {{true, true, true}, "v1", sort_session::edits::kNotEligible},
      {{true, true, true}, "s1", sort_session::edits::kNotEligible},
      {{true, true, true}, "w1", sort_session::edits::kNotEligible},
      {{true, true, true}, "r1", sort_session::edits::kNotEligible},
      {{true, true, true}, "a4", sort_session::edits::kNotInSimilarSet},
  };
  // Each case first rewrites the rules. Every refusal must leave the edit list empty and the
  // history at depth zero.
  for (const auto& k : cases) {
    quality(k.rules);
    auto refused = sort_session::edits::keep_instead(r.project, k.item);
    ASSERT_FALSE(refused) << k.item;
    EXPECT_EQ(refused.error(), k.error) << k.item;
    EXPECT_UNTOUCHED("[]", "0");
  }
}

TEST_F(QualityEdits, KeepInsteadSetsAsideOnlyWhatTheUserKept) {
  // a2 was kept by the user, a1 has no decision of its own.
  stored({{adj::SetAsidePhoto{"a2"}}, {adj::KeepPhoto{"a2"}}, {adj::SetAsidePhoto{"a1"}}});
  // Keeping a3 adds its keep and sets aside only a2, the member the user had kept; a1 gets no new
  // edit. Both edits form one history step.
  auto kept = sort_session::edits::keep_instead(r.project, "a3");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(last(2), R"([{"kind":"keepPhoto","item_id":"a3"},{"kind":"setAsidePhoto","item_id":"a2"}])");
  EXPECT_EQ(depth("sort_edit_history"), "1");
}

// The cases run in order against the same session, so each accepted case adds to the list the
// later cases are checked against.
TEST_F(QualityEdits, KeepAndSetAsideFollowTheEnabledRules) {
  struct Case {
    Rules rules;
    Override choice;
    std::vector<std::string> ids;
    std::string error;  // empty: accepted
  } cases[] = {
      {{false, true, true}, Override::Keep, {"zz"}, sort_session::edits::kSelection},
      {{false, true, true}, Override::Keep, {"a1"}, sort_session::edits::kQualityOff},
      {{true, true, true}, Override::Keep, {"a1", "v1"}, sort_session::edits::kNotEligible},
      {{true, true, true}, Override::SetAside, {"r1"}, sort_session::edits::kNotEligible},
      {{true, true, true}, Override::Keep, {"a4"}, sort_session::edits::kNothingSetAside},
      {{true, true, false}, Override::Keep, {"a5"}, sort_session::edits::kNothingSetAside},
      {{true, false, true}, Override::Keep, {"a1"}, sort_session::edits::kNothingSetAside},
      {{true, true, false}, Override::SetAside, {"a4"}, sort_session::edits::kCannotSetAside},
      {{true, false, false}, Override::SetAside, {"a1"}, sort_session::edits::kCannotSetAside},
      {{true, true, true}, Override::Keep, {"a5", "a1"}, ""},
      {{true, false, true}, Override::Keep, {"a5"}, ""},
      {{true, true, false}, Override::SetAside, {"a2"}, ""},
      {{true, false, true}, Override::SetAside, {"a4", "a6"}, ""},
  };
  // The expected list is built by inserting before its closing bracket, with a comma once it is no
  // longer "[]". For example, "[]" plus keep a5 gives [{"kind":"keepPhoto","item_id":"a5"}], and
  // a1 is then inserted after a comma.
  std::string list = "[]";
  for (const auto& k : cases) {
    quality(k.rules);
    auto result = sort_session::edits::quality_override(r.project, k.ids, k.choice);
    if (!k.error.empty()) {
      ASSERT_FALSE(result) << k.ids.front();
      EXPECT_EQ(result.error(), k.error) << k.ids.front();
      EXPECT_EQ(edit_list(), list);
      continue;
    }
    ASSERT_TRUE(result) << k.ids.front() << ": " << result.error();
    for (const auto& id : k.ids)
      list.insert(list.size() - 1, std::string(list.size() > 2 ? "," : "") + R"({"kind":")" +
                                       (k.choice == Override::Keep ? "keepPhoto" : "setAsidePhoto") +
                                       R"(","item_id":")" + id + "\"}");
    EXPECT_EQ(edit_list(), list);
  }
  // Undo goes back one choice at a time.
  ASSERT_TRUE(sort_session::edits::restore_history(r.project, Stack::Undo));
  EXPECT_EQ(last(1), R"([{"kind":"setAsidePhoto","item_id":"a2"}])");
}

// A duplicates report of three copies of b1, one of them in WhatsApp's
// "Sent" folder, which the plan leaves out of its view.
class DuplicateChoice : public ItemEdits {
 protected:
  // Each unit has the id "file:" plus the item and holds one file with the PRIMARY role.
  static grouping::duplicates_report::Unit unit(const std::string& item, const std::string& path) {
    grouping::duplicates_report::Evidence file;
    file.id = item;
    file.relative_path = path;
    file.role = "PRIMARY";
    return {"file:" + item, {file}};
  }
  void SetUp() override {
    ItemEdits::SetUp();
    grouping::duplicates_report::Report report;
    // b1 is the retained copy; the other three are its copies, listed in this order.
    report.sets.push_back({unit("b1", "b1.jpg"),
                           {unit("sent", "WhatsApp/Media/WhatsApp Media/WhatsApp Images/Sent/b1.jpg"), unit("b2", "b2.jpg"),
                            unit("b3", "b3.jpg")}});
    report.extra_files = 3;
    ASSERT_TRUE(
        c.execute("INSERT INTO sort_scan_evidence(session_id,run_id,report_json,directories_json) "
                  "VALUES(?1,'run',?2,'[]')",
                  {session.id, common::json::to_text(report)}));
    ASSERT_TRUE(c.execute("UPDATE execution_snapshots SET status='PREVIEW'"));  // the insert made it stale
  }
  std::vector<std::string> stored_units() {
    // Reads the first set's copies with the retained unit appended by '$[#]', so the retained id
    // always comes last: initially sent, b2, b3, b1.
    return rows(c, "SELECT json_extract(value,'$.id') FROM sort_scan_evidence, json_each(json_insert("
                   "json_extract(report_json,'$.sets[0].copies'),'$[#]',json_extract(report_json,'$.sets[0].retained')))");
  }
};

TEST_F(DuplicateChoice, AnotherCopyIsKeptInTheStoredReport) {
  ASSERT_TRUE(sort_session::send_to_random(r.project, {"a1"}));
  ASSERT_TRUE(sort_session::send_to_random(r.project, {"a2"}));
  // One of the two edits is undone, leaving one undo step and one redo step before the duplicate
  // choice.
  ASSERT_TRUE(sort_session::edits::restore_history(r.project, Stack::Undo));
  ASSERT_EQ(depth("sort_edit_redo_history"), "1");
  ASSERT_TRUE(c.execute("UPDATE execution_snapshots SET status='PREVIEW'"));

  auto kept = sort_session::edits::keep_duplicate(r.project, "file:b3");
  ASSERT_TRUE(kept) << kept.error();
  // The retained copy takes the chosen one's place; the "Sent" copy, which
  // the plan never showed, is still in the stored report.
  EXPECT_EQ(stored_units(), (std::vector<std::string>{"file:sent", "file:b2", "file:b1", "file:b3"}));
  ASSERT_TRUE(kept->duplicates);
  EXPECT_EQ(kept->duplicates->sets[0].retained.id, "file:b3");
  // The plan's view lists two copies because the Sent copy is left out of it.
  EXPECT_EQ(kept->duplicates->sets[0].copies.size(), 2u);
  EXPECT_NE(group_of(*kept, "b3").id, "");
  EXPECT_EQ(group_of(*kept, "b1").id, "") << "b1 is now a copy, left out of the plan";
  EXPECT_EQ(preview(), "INVALIDATED");
  // The choice adds no undo step, since depth stays 1, but it clears the redo stack. The undo that
  // follows takes back the remaining random edit, not the choice.
  EXPECT_EQ(depth("sort_edit_history"), "1");
  EXPECT_EQ(sort_session::edits::restore_history(r.project, Stack::Redo).error(), sort_session::edits::kNothingToRedo);
  ASSERT_TRUE(sort_session::edits::restore_history(r.project, Stack::Undo));
  EXPECT_EQ(stored_units(), (std::vector<std::string>{"file:sent", "file:b2", "file:b1", "file:b3"}))
      << "undo leaves the choice alone";

  // Turning the "Sent" setting off shows the copy that was never lost.
  ASSERT_TRUE(c.execute("UPDATE sort_settings SET settings_json=json_set(settings_json,'$.excludeWhatsappSent',json('false'))"));
  auto shown = sort_session::groups(r.project);
  ASSERT_TRUE(shown && shown->duplicates);
  // With the setting off, the view lists all three copies again.
  EXPECT_EQ(shown->duplicates->sets[0].copies.size(), 3u);
}

TEST_F(DuplicateChoice, Refusals) {
  {
    auto held = store::lock(r.project);
    // Blank ids, including an ideographic space with a tab, are refused while the lock is held, so
    // this check comes before the lock.
    for (const char* blank : {"", " ", "\u3000\t"}) {
      auto refused = sort_session::edits::keep_duplicate(r.project, blank);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), sort_session::edits::kChooseCopy);
    }
  }
  // The retained unit, an id padded with spaces, a unit of no set, the copy
  // the view leaves out.
  for (const char* id : {"file:b1", " file:b2", "file:a1", "file:sent"}) {
    auto refused = sort_session::edits::keep_duplicate(r.project, id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sort_session::edits::kCopyChanged) << id;
  }
  // After all these refusals the stored order is unchanged and the preview stays PREVIEW.
  EXPECT_EQ(stored_units(), (std::vector<std::string>{"file:sent", "file:b2", "file:b3", "file:b1"}));
  EXPECT_EQ(preview(), "PREVIEW");

  // With duplicate checking off for the session, the choice is refused with kNoDuplicates; once
  // the session is inactive, the no-session error is reported instead.
  ASSERT_TRUE(c.execute("UPDATE sort_sessions SET check_duplicates=0"));
  auto unchecked = sort_session::edits::keep_duplicate(r.project, "file:b2");
  ASSERT_FALSE(unchecked);
  EXPECT_EQ(unchecked.error(), sort_session::edits::kNoDuplicates);
  ASSERT_TRUE(c.execute("UPDATE sort_sessions SET active=0"));
  EXPECT_EQ(sort_session::edits::keep_duplicate(r.project, "file:b2").error(), sort_session::kNoSession);
}

}  // namespace

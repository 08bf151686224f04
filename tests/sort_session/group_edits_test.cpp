// Edits of whole groups through the real edit transaction, on a real project
// database: what each appends, what it refuses, and undo of each.
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "edit_support.hpp"
#include "execution/hooks.hpp"
#include "raw_export/jobs.hpp"
#include "raw_export/settings.hpp"
#include "sort_session/edit.hpp"
#include "sort_session/group_edits.hpp"
#include "sort_session/hooks.hpp"
#include "sort_session/items.hpp"
#include "store/connection.hpp"

namespace {

using review_test::one;
using sort_session::edits::Stack;

using GroupEdits = review_test::EditedReview;

TEST_F(GroupEdits, SplitRefusalsAndTheSplitPoint) {
  // a is the id of A before the move; the test shows that moving r1 in gives the group a new id,
  // a_now, and the old id is refused.
  const std::string a = id_of("a1");
  ASSERT_TRUE(sort_session::move_to_group(r.project, {"r1"}, a));
  // The move invalidated the preview; it is reset so EXPECT_UNTOUCHED can check that no refusal
  // invalidates it again.
  ASSERT_TRUE(c.execute("UPDATE execution_snapshots SET status='PREVIEW'"));
  const std::string moved_in = edit_list();
  const std::string a_now = id_of("a1");

  struct Case {
    std::string group, before, error;
  } cases[] = {
      {"g-nothing", "a2", sort_session::kGroupChangedTryAgain},
      {"random", "r1", sort_session::kGroupChangedTryAgain},  // special folders are not split
      {a, "a4", sort_session::kGroupChangedTryAgain},         // the id of the group before the move
      {a_now, "a1", sort_session::kSplitPoint},               // the anchor
      {a_now, "c1", sort_session::kSplitPoint},               // another group's photo
      {a_now, "r1", sort_session::kSplitAtMovedPhoto},
  };
  // Each refusal keeps the list with the one move and the single undo entry the move pushed.
  for (const auto& k : cases) {
    auto refused = sort_session::split(r.project, k.group, k.before);
    ASSERT_FALSE(refused) << k.group << " " << k.before;
    EXPECT_EQ(refused.error(), k.error) << k.group << " " << k.before;
    EXPECT_UNTOUCHED(moved_in, "1");
  }

  // A valid split point: a photo the grouper put in the group, other than its anchor.
  auto split = sort_session::split(r.project, a_now, "a4");
  ASSERT_TRUE(split) << split.error();
  // The list gains splitBefore a4 at its end; substr drops the closing bracket of the earlier list
  // before it is appended.
  EXPECT_EQ(edit_list(), moved_in.substr(0, moved_in.size() - 1) + R"(,{"kind":"splitBefore","item_id":"a4"}])");
  EXPECT_EQ(layout(*split), "event:r1,a1,a2,a3|event:a4,a5,a6|event:b1,b2,b3|event:c1,c2,c3|whatsApp:w1|noDate:n1|screenshots:s1")
      << "the moved photo stays with the anchor the user chose";
  // The photo the split was made before becomes the anchor of the new group.
  EXPECT_EQ(group_of(*split, "a4").anchor_item_id, "a4");
  // One undo entry for the move and one for the split.
  EXPECT_EQ(depth("sort_edit_history"), "2");
  EXPECT_EQ(preview(), "INVALIDATED");
}

TEST_F(GroupEdits, ASplitGroupKeepsItsRawLook) {
  // RAW export fills the review's slot as it does at start-up; the slots
  // are put back afterwards for the other tests of this program.
  struct Installed {
    // The hooks in force are saved first; the constructor installs those of RAW export and the
    // destructor puts the saved ones back.
    sort_session::hooks::Hooks review = sort_session::hooks::installed();
    execution::hooks::Hooks engine = execution::hooks::installed();
    Installed() { raw_export::jobs::install_hooks(); }
    ~Installed() {
      sort_session::hooks::installed() = review;
      execution::hooks::installed() = engine;
    }
  } installed;

  raw_export::types::Settings looks;
  // Rules are keyed by a group's first photo: a1's group has Film and a3 has a rule of its own,
  // Original.
  looks.groups = {{"a1", {raw_export::types::Look::Film}}, {"a3", {raw_export::types::Look::Original}}};
  ASSERT_TRUE(raw_export::settings::store(c, session.id, looks));
  // Splits A before a3, so a3 anchors the new group.
  auto split = sort_session::split(r.project, id_of("a1"), "a3");
  ASSERT_TRUE(split) << split.error();
  EXPECT_EQ(group_of(*split, "a3").anchor_item_id, "a3");
  auto after = raw_export::settings::load(c, session.id);
  ASSERT_TRUE(after);
  // The rule the new group had is replaced by the look of the group it left.
  EXPECT_EQ(after->groups, (std::vector<raw_export::types::GroupRule>{{"a1", {raw_export::types::Look::Film}},
                                                                      {"a3", {raw_export::types::Look::Film}}}));

  // A group without a look of its own: the RAW settings stay as they were.
  const std::string stored = one(c, "SELECT settings_json FROM raw_export_settings");
  // B has no look rule, so splitting it leaves the RAW settings row untouched.
  ASSERT_TRUE(sort_session::split(r.project, id_of("b1"), "b2"));
  EXPECT_EQ(one(c, "SELECT settings_json FROM raw_export_settings"), stored);

  // Undo takes back the split, not the look.
  ASSERT_TRUE(sort_session::edits::restore_history(r.project, Stack::Undo));
  ASSERT_TRUE(sort_session::edits::restore_history(r.project, Stack::Undo));
  EXPECT_EQ(edit_list(), "[]");
  EXPECT_EQ(one(c, "SELECT settings_json FROM raw_export_settings"), stored);
}

TEST_F(GroupEdits, CombineOnlyNeighboursTheGrouperMade) {
  // The ids of groups A, B and C as the grouper made them, in that order.
  const std::string a = id_of("a1"), b = id_of("b1"), cc = id_of("c1");
  struct Case {
    std::string first, second, error;
  } cases[] = {
      {a, cc, sort_session::kNotNeighbours},  // two places later
      {b, a, sort_session::kNotNeighbours},   // the earlier one second
      {a, a, sort_session::kNotNeighbours},
      {"g-nothing", b, sort_session::kGroupChangedTryAgain},
      {a, "random", sort_session::kGroupChangedTryAgain},
  };
  // Each refusal leaves the list empty and pushes nothing onto the undo stack.
  for (const auto& k : cases) {
    auto refused = sort_session::combine(r.project, k.first, k.second);
    ASSERT_FALSE(refused) << k.first << " " << k.second;
    EXPECT_EQ(refused.error(), k.error) << k.first << " " << k.second;
    EXPECT_UNTOUCHED("[]", "0");
  }

  // The last two photos of B were moved there by the user: the combine
  // reaches the last photo the grouping put in B.
  ASSERT_TRUE(sort_session::move_to_group(r.project, {"c1", "c2"}, b));
  const std::string b_now = id_of("b1");
  ASSERT_EQ(group_of(plan(), "b1").item_ids, (std::vector<std::string>{"b1", "b2", "b3", "c1", "c2"}));
  // Combines A with B under B's new id.
  auto combined = sort_session::combine(r.project, id_of("a1"), b_now);
  ASSERT_TRUE(combined) << combined.error();
  // The stored combine ends at b3, the last photo the grouping put in B, not at c2.
  EXPECT_EQ(grouping::adjustments_text(std::vector<grouping::Adjustment>{*sort_session::adjustments(c, session.id)->rbegin()}),
            R"([{"kind":"combine","first_item_id":"a1","last_item_id":"b3"}])");
  // The moved photos still end up in the combined group.
  EXPECT_EQ(group_of(*combined, "a1").id, group_of(*combined, "c2").id);
}

TEST_F(GroupEdits, AGroupTheUserMadeIsNotCombined) {
  // r1 starts a group of its own, before A; B is marked as made by the user.
  ASSERT_TRUE(sort_session::edit(r.project, [](const sort_session::plan::Derived& d, common::sqlite::Connection& conn) {
    namespace adj = grouping::adjustment;
    // Four adjustments appended in one edit transaction: r1 starts a group of its own, and B is
    // made by the user from b1 with b2 and b3 moved to it.
    for (const grouping::Adjustment& edit : {grouping::Adjustment{adj::StartGroup{"r1"}}, {adj::StartGroup{"b1"}},
                                            {adj::MoveToGroup{"b2", "b1"}}, {adj::MoveToGroup{"b3", "b1"}}})
      if (auto added = sort_session::append(conn, d.session.id, edit); !added) return added;
    return common::Result<void>{};
  }));
  const auto now = plan();
  ASSERT_EQ(layout(now), "event:r1|event:a1,a2,a3,a4,a5,a6|event:b1,b2,b3|event:c1,c2,c3|whatsApp:w1|noDate:n1|screenshots:s1");
  const std::string list = edit_list();
  // Each pair holds one group made by the user: r1's and B, so both combines are refused with
  // kCombineOwnGroup.
  for (const auto& [first, second] : {std::pair{"r1", "a1"}, std::pair{"a1", "b1"}}) {
    auto refused = sort_session::combine(r.project, group_of(now, first).id, group_of(now, second).id);
    ASSERT_FALSE(refused) << first;
    EXPECT_EQ(refused.error(), sort_session::kCombineOwnGroup);
  }
  // Neither refusal wrote to the list.
  EXPECT_EQ(edit_list(), list);
}

TEST_F(GroupEdits, FolderNamesTheMoveCanUse) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"2024", true},           {"Beach", true},         {"Café à Paris", true},    {"Duplicates 2", true},
      {"Deleted photos", true}, {"duplicates", false},   {"DUPLICATES", false},     {"dUpLiCaTeS", false},
      {"Deleted", false},       {"DELETED", false},      {"deleted", false},        {"", false},
      {".", false},             {"..", false},           {"Beach ", false},         {"Beach.", false},
      {"a/b", false},           {"a:b", false},          {"tab\there", false},      {"CON", false},
  };
  // The table shows the rule: the words duplicates and deleted are refused in any letter case, but
  // longer names that start with them pass; empty, ".", "..", a trailing space or dot, a slash,
  // colon or tab, and CON are refused.
  for (const auto& k : cases) EXPECT_EQ(sort_session::valid_folder_name(k.name), k.valid) << "'" << k.name << "'";
}

TEST_F(GroupEdits, RenameKeepsOneRenameAtTheEnd) {
  {
    // The name is checked before the workspace lock is asked for.
    auto held = store::lock(r.project);
    ASSERT_TRUE(held);
    for (const char* bad : {"DELETED", "duplicates", "", "Beach "}) {
      auto refused = sort_session::rename(r.project, id_of("a1"), std::string(bad));
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), sort_session::kFolderName) << bad;
    }
  }
  // A special folder cannot be renamed and is answered as a changed group.
  auto refused = sort_session::rename(r.project, "random", std::string("Odds"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), sort_session::kGroupChangedTryAgain);
  EXPECT_UNTOUCHED("[]", "0");

  // Renames are interleaved with other edits to show where the rename of a1 lands in the list.
  ASSERT_TRUE(sort_session::send_to_deleted(r.project, {"n1"}));
  ASSERT_TRUE(sort_session::rename(r.project, id_of("a1"), std::string("One")));
  ASSERT_TRUE(sort_session::send_to_deleted(r.project, {"s1"}));
  ASSERT_TRUE(sort_session::rename(r.project, id_of("b1"), std::string("Bee")));
  // Renaming a1 a second time drops its earlier rename, and the new one goes to the end, after
  // b1's.
  auto renamed = sort_session::rename(r.project, id_of("a1"), std::string("2024"));
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(edit_list(),
            R"([{"kind":"sendToDeleted","item_id":"n1"},{"kind":"sendToDeleted","item_id":"s1"},)"
            R"({"kind":"rename","first_item_id":"b1","name":"Bee"},{"kind":"rename","first_item_id":"a1","name":"2024"}])");
  // The group is marked renamed, and its folder name holds the chosen name.
  const grouping::Group a = group_of(*renamed, "a1");
  EXPECT_TRUE(a.renamed);
  EXPECT_NE(a.folder_name.find("2024"), std::string::npos) << a.folder_name;
  // The answer made inside the transaction is the plan a later read derives.
  EXPECT_EQ(*renamed, plan());
  EXPECT_TRUE(renamed->can_undo_edit);

  // No name: the automatic name comes back; a second time nothing changes.
  auto automatic = sort_session::rename(r.project, id_of("a1"), std::nullopt);
  ASSERT_TRUE(automatic) << automatic.error();
  EXPECT_FALSE(group_of(*automatic, "a1").renamed);
  EXPECT_EQ(group_of(*automatic, "a1").folder_name, "2021-07-04");
  // The preview is reset so the repeat below can be seen to leave it valid.
  ASSERT_TRUE(c.execute("UPDATE execution_snapshots SET status='PREVIEW'"));
  const std::string list = edit_list();
  const std::string undo = depth("sort_edit_history");
  // A second reset to the automatic name changes nothing, so nothing is pushed.
  ASSERT_TRUE(sort_session::rename(r.project, id_of("a1"), std::nullopt));
  EXPECT_UNTOUCHED(list, undo);
}

TEST_F(GroupEdits, MoveToGroupRefusals) {
  const std::string a = id_of("a1");
  // too_many has one id more than the limit; most is exactly at the limit, every entry the same
  // photo c1.
  std::vector<std::string> too_many(sort_session::edits::kSelectionLimit + 1, "c1");
  std::vector<std::string> most(sort_session::edits::kSelectionLimit, "c1");
  {
    // The size of a selection is checked before the workspace lock.
    auto held = store::lock(r.project);
    ASSERT_TRUE(held);
    for (const auto& ids : {too_many, std::vector<std::string>{}}) {
      auto refused = sort_session::move_to_group(r.project, ids, a);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), sort_session::edits::kSelection);
    }
    auto past_size = sort_session::move_to_group(r.project, most, a);
    ASSERT_FALSE(past_size);
    // most passes the size check and fails later for another reason.
    EXPECT_NE(past_size.error(), sort_session::edits::kSelection) << "50,000 ids pass the size check";
  }
  // Repeated ids, a photo already in the destination or an unknown one, and the 50,000 copies of
  // c1 are all refused with kOutsideDestination; special folders and unknown groups are refused as
  // changed.
  struct Case {
    std::vector<std::string> ids;
    std::string group, error;
  } cases[] = {
      {{"c1", "c1"}, a, sort_session::kOutsideDestination},
      {{"c1", "a2"}, a, sort_session::kOutsideDestination},
      {{"c1", "zz"}, a, sort_session::kOutsideDestination},
      {most, a, sort_session::kOutsideDestination},
      {{"c1"}, "random", sort_session::kGroupChangedTryAgain},
      {{"c1"}, "g-nothing", sort_session::kGroupChangedTryAgain},
  };
  for (const auto& k : cases) {
    auto refused = sort_session::move_to_group(r.project, k.ids, k.group);
    ASSERT_FALSE(refused) << k.ids.size() << " " << k.group;
    EXPECT_EQ(refused.error(), k.error) << k.ids.size() << " " << k.group;
    EXPECT_UNTOUCHED("[]", "0");
  }

  // Each moved photo gets one moveToGroup entry naming A by its anchor a1, in the order given.
  auto moved = sort_session::move_to_group(r.project, {"r1", "c1"}, a);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(edit_list(), R"([{"kind":"moveToGroup","item_id":"r1","target_item_id":"a1"},)"
                         R"({"kind":"moveToGroup","item_id":"c1","target_item_id":"a1"}])");
  const auto items = group_of(*moved, "a1").item_ids;
  EXPECT_NE(std::ranges::find(items, "r1"), items.end());
  EXPECT_NE(std::ranges::find(items, "c1"), items.end());
}

TEST_F(GroupEdits, DeleteAGroupOrASpecialFolder) {
  // Deleted does not exist yet, and the other id is unknown: both are refused with kGroupChanged.
  for (const char* id : {"deleted", "g-nothing"}) {
    auto refused = sort_session::delete_group(r.project, id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sort_session::kGroupChanged) << id;
  }
  // Deleting Random photos sends its one photo r1 to Deleted.
  ASSERT_TRUE(sort_session::delete_group(r.project, "random"));
  // Deleting A appends one sendToDeleted per photo, a1 to a6 in order, in one transaction.
  auto deleted = sort_session::delete_group(r.project, id_of("a1"));
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(edit_list(), R"([{"kind":"sendToDeleted","item_id":"r1"},{"kind":"sendToDeleted","item_id":"a1"},)"
                         R"({"kind":"sendToDeleted","item_id":"a2"},{"kind":"sendToDeleted","item_id":"a3"},)"
                         R"({"kind":"sendToDeleted","item_id":"a4"},{"kind":"sendToDeleted","item_id":"a5"},)"
                         R"({"kind":"sendToDeleted","item_id":"a6"}])");
  EXPECT_EQ(group_of(*deleted, "a1").kind, grouping::GroupKind::Deleted);
  EXPECT_EQ(group_of(*deleted, "r1").kind, grouping::GroupKind::Deleted);
  // Only B and C remain as ordinary groups.
  EXPECT_EQ(deleted->groups.size(), 2u);
  // Deleting the Deleted folder is refused now that it exists.
  auto refused = sort_session::delete_group(r.project, "deleted");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), sort_session::kGroupChanged);
}

TEST_F(GroupEdits, SendToRandomAndToDeleted) {
  struct Case {
    bool to_random;
    std::vector<std::string> ids;
    std::string error;  // empty: accepted
  } cases[] = {
      {true, {"r1"}, sort_session::kOutsideRandom},
      {true, {"a1", "zz"}, sort_session::kOutsideRandom},
      {false, {"a1", "a1"}, sort_session::kOutsideDeleted},
      {false, {"zz"}, sort_session::kOutsideDeleted},
      {true, {"a1", "a1"}, ""},  // a repeated photo is sent twice
      {true, {"n1", "s1", "w1"}, ""},
      {false, {"b1"}, ""},
      {false, {"b1"}, sort_session::kOutsideDeleted},  // already in Deleted
      {true, {"b1"}, ""},                               // from Deleted to Random photos
  };
  // The expected list and undo depth, kept in step with each accepted case.
  std::string list = "[]";
  int undo = 0;
  for (const auto& k : cases) {
    auto sent = k.to_random ? sort_session::send_to_random(r.project, k.ids) : sort_session::send_to_deleted(r.project, k.ids);
    // A refused case must leave the list and the undo depth as after the last accepted case.
    if (!k.error.empty()) {
      ASSERT_FALSE(sent) << k.ids.front();
      EXPECT_EQ(sent.error(), k.error) << k.ids.front();
      EXPECT_EQ(edit_list(), list);
      EXPECT_EQ(depth("sort_edit_history"), std::to_string(undo));
      continue;
    }
    ASSERT_TRUE(sent) << sent.error();
    for (const auto& id : k.ids) {
      // Each id is inserted before the closing bracket, with a comma unless the list is still
      // "[]"; for example "[]" becomes [{"kind":"sendToRandom","item_id":"a1"}].
      list.insert(list.size() - 1, std::string(list.size() > 2 ? "," : "") + R"({"kind":")" +
                                       (k.to_random ? "sendToRandom" : "sendToDeleted") + R"(","item_id":")" + id + "\"}");
      EXPECT_EQ(group_of(*sent, id).kind, k.to_random ? grouping::GroupKind::Random : grouping::GroupKind::Deleted) << id;
    }
    EXPECT_EQ(edit_list(), list);
    // One accepted call pushes one undo entry, however many ids it sends.
    EXPECT_EQ(depth("sort_edit_history"), std::to_string(++undo));
  }
  // With the lock held, an empty selection and one past the limit are refused with kSelection by
  // both sends, before the lock is asked for.
  for (const auto& k : {std::vector<std::string>{}, std::vector<std::string>(sort_session::edits::kSelectionLimit + 1, "a1")}) {
    auto held = store::lock(r.project);
    EXPECT_EQ(sort_session::send_to_random(r.project, k).error(), sort_session::edits::kSelection);
    EXPECT_EQ(sort_session::send_to_deleted(r.project, k).error(), sort_session::edits::kSelection);
  }
}

TEST_F(GroupEdits, EveryKindOfEditIsUndoneAndRedone) {
  // lists[0] is the empty list; each successful edit records the list after it.
  std::vector<std::string> lists{edit_list()};
  ASSERT_TRUE(sort_session::split(r.project, id_of("a1"), "a4"));
  lists.push_back(edit_list());
  ASSERT_TRUE(sort_session::rename(r.project, id_of("b1"), std::string("Bee")));
  lists.push_back(edit_list());
  ASSERT_TRUE(sort_session::move_to_group(r.project, {"r1"}, id_of("c1")));
  lists.push_back(edit_list());
  ASSERT_TRUE(sort_session::combine(r.project, id_of("a1"), id_of("a4")));
  lists.push_back(edit_list());
  ASSERT_TRUE(sort_session::delete_group(r.project, id_of("b1")));
  lists.push_back(edit_list());
  ASSERT_TRUE(sort_session::send_to_random(r.project, {"a6"}));
  lists.push_back(edit_list());
  ASSERT_TRUE(sort_session::send_to_deleted(r.project, {"w1"}));
  lists.push_back(edit_list());
  auto sea = sort_session::rename(r.project, id_of("c1"), std::string("Sea"));
  ASSERT_TRUE(sea) << sea.error() << " " << layout(plan());
  lists.push_back(edit_list());
  const auto edited = plan();

  // Each undo must restore exactly the list before the edit it takes back, newest first.
  for (size_t i = lists.size() - 1; i > 0; --i) {
    auto undone = sort_session::edits::restore_history(r.project, Stack::Undo);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(edit_list(), lists[i - 1]) << i;
  }
  // After the eight undos there is nothing more to undo.
  EXPECT_EQ(sort_session::edits::restore_history(r.project, Stack::Undo).error(), sort_session::edits::kNothingToUndo);
  // Redoing walks forward through the same lists in order.
  for (size_t i = 1; i < lists.size(); ++i) {
    ASSERT_TRUE(sort_session::edits::restore_history(r.project, Stack::Redo));
    EXPECT_EQ(edit_list(), lists[i]) << i;
  }
  auto again = plan();
  // can_redo_edit is copied over, so the rest of the plan is compared with the one captured right
  // after the last edit.
  again.can_redo_edit = edited.can_redo_edit;
  EXPECT_EQ(again, edited);
}

}  // namespace

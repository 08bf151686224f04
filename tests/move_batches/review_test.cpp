// A review that was partly moved: after a batch that moved one photo into
// the Trip folder is applied, the review keeps showing the photo, Trip stays
// Trip's own folder, a new plan may not send the photo elsewhere, the next
// preview moves only the rest and the next blueprint still covers it all.
// Undoing the batch lifts every restriction.
#include <gtest/gtest.h>

#include <algorithm>

#include "move_batches/freeze.hpp"
#include "move_batches/preview_builder.hpp"
#include "move_batches/review.hpp"
#include "preview_support.hpp"
#include "sort_session/plan.hpp"
#include "platform/filesystem.hpp"
#include "store/portable_paths.hpp"

namespace {

using namespace preview_test;
namespace review = move_batches::review;

// Inside a void function, ASSERT_TRUE returns only from must. The caller, SetUp included, keeps
// running after a failure.
template <class R>
void must(const R& r) {
  ASSERT_TRUE(r) << r.error().message;
}

class PartlyMoved : public ::testing::Test {
 protected:
  ScannedFolder f;
  execution::MovePlan full;
  std::vector<grouping::Item> items;
  std::string one, two, three;
  std::string trip, home;

  // Freezes a blueprint for the whole plan first. It then records by hand what an applied first
  // batch leaves behind: the moved file, an APPLIED snapshot, a binding that selects `one`, an
  // APPLIED history row and the folders that batch made.
  void SetUp() override {
    f.put_unique("a/one.jpg", "photo.jpg");
    f.put_unique("b/two.jpg", "photo.jpg");
    f.put_unique("b/three.jpg", "photo.jpg");
    f.choose_and_scan();
    one = f.item_of("a/one.jpg");
    two = f.item_of("b/two.jpg");
    three = f.item_of("b/three.jpg");
    trip = f.output() + "/Trip";
    home = f.output() + "/Home";
    // Trip gets `one` and `two`, and Home gets `three`.
    full = {f.session.id, {{"g1", "Trip", trip, {{one, {}}, {two, {}}}}, {"g2", "Home", home, {{three, {}}}}}, {}};
    auto derived = sort_session::plan::derive(f.project);
    ASSERT_TRUE(derived) << derived.error();
    items = derived->source.items;
    auto preview = build(full);
    // The blueprint is frozen from the full plan, its preview and the derived review items.
    auto frozen = move_batches::freeze(f.project, full, preview, items);
    ASSERT_TRUE(frozen) << frozen.error();
    blueprint_id = frozen->metadata.blueprint_id;

    // The first batch moved `one` into Trip, making NORVALE and Trip.
    fs::create_directories(trip);
    fs::rename(f.source / "a/one.jpg", trip + "/one.jpg");
    auto c = f.conn();
    must(c.execute("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES('batch-1',?1,'{}','APPLIED')",
                   {f.session.id}));
    move_batches::Binding binding;
    binding.selected_item_ids = {one};
    binding.execution.id = "batch-1";
    must(c.execute("INSERT INTO move_batch_bindings(execution_id,blueprint_id,binding_json) VALUES('batch-1',?1,?2)",
                   {blueprint_id, common::json::to_text(binding)}));
    must(c.execute("INSERT INTO execution_move_history(move_id,current_id,state) VALUES('batch-1','batch-1','APPLIED')"));
    // Storing NORVALE and Trip as CREATED with their current filesystem identity is what lets
    // later previews reuse Trip and lets the next binding inherit it.
    for (const std::string& folder : {f.output(), trip})
      must(c.execute(
          "INSERT INTO execution_directories(execution_id,path,state,identity) VALUES('batch-1',?1,'CREATED',?2)",
          {folder, *platform::filesystem::identity(folder)}));
    // Marks `one` missing at its old path, as a scan would after the move.
    must(c.execute("UPDATE media_files SET missing=1 WHERE relative_path='a/one.jpg'"));
  }

  execution::Execution build(const execution::MovePlan& p) {
    auto e = move_batches::preview::preview_impl(f.project, p, fs::path(f.session.source_path),
                                                 move_batches::preview::Guards::kTake);
    EXPECT_TRUE(e) << (e ? "" : e.error());
    return e ? std::move(*e) : execution::Execution{};
  }
  // Only the history state changes. Every restriction tested here follows that state.
  void undo_batch() {
    auto c = f.conn();
    must(c.execute("UPDATE execution_move_history SET state='UNDONE' WHERE move_id='batch-1'"));
  }

  std::string blueprint_id;
};

TEST_F(PartlyMoved, TheReviewKeepsTheMovedPhotoAndItsFolder) {
  auto c = f.conn();
  std::vector<grouping::Item> without_one;
  std::ranges::copy_if(items, std::back_inserter(without_one), [&](const auto& i) { return i.id != one; });
  ASSERT_EQ(without_one.size(), 2u);
  // Restoring appends the item that is absent from the list, as saved in the blueprint, with its
  // page flags cleared.
  ASSERT_TRUE(review::restore_review_items(c, f.session.id, without_one));
  ASSERT_EQ(without_one.size(), 3u);
  const auto original = std::ranges::find(items, one, &grouping::Item::id);
  grouping::Item expected = *original;
  expected.assigned = expected.adjusted = false;
  EXPECT_EQ(without_one.back(), expected) << "restored with its saved time, place, device and RAW flags";
  auto all = items;
  ASSERT_TRUE(review::restore_review_items(c, f.session.id, all));
  EXPECT_EQ(all.size(), 3u) << "an item still in the list is not added twice";

  std::vector<std::string> taken{"Other", "Trip", "DUPLICATES"};
  ASSERT_TRUE(review::reserve_owned_names(c, f.session.id, taken));
  // "Trip" is removed because this review's applied batch owns it, so its name is free for this
  // review to use.
  EXPECT_EQ(taken, (std::vector<std::string>{"Other", "DUPLICATES"}));
  EXPECT_EQ(review::reusable_directory(c, f.session.id, trip), true);
  // Home was never made by an applied batch, so it is not reusable.
  EXPECT_EQ(review::reusable_directory(c, f.session.id, home), false);
  EXPECT_EQ(*review::reserved_destinations(c, f.session.id),
            std::set<std::string>{store::portable_paths::collision_key(trip + "/one.jpg")});

  // After the undo, no name is withdrawn and no destination stays reserved.
  undo_batch();
  std::vector<std::string> after_undo{"Other", "Trip"};
  ASSERT_TRUE(review::reserve_owned_names(c, f.session.id, after_undo));
  EXPECT_EQ(after_undo.size(), 2u);
  EXPECT_TRUE(review::reserved_destinations(c, f.session.id)->empty());
}

TEST_F(PartlyMoved, TheNextPreviewMovesTheRestAndTheBlueprintCoversItAll) {
  auto c = f.conn();
  // The moved photo may not go elsewhere, nor leave the plan.
  auto elsewhere = full;
  // Swapping puts `one`, already moved into Trip, into Home, and dropping removes it from the
  // plan. Both are refused with kSharedFolderChanged.
  std::swap(elsewhere.groups[0].items[0], elsewhere.groups[1].items[0]);
  auto dropped = full;
  dropped.groups[0].items.erase(dropped.groups[0].items.begin());
  for (const auto* changed : {&elsewhere, &dropped}) {
    auto refused = review::pending_plan(c, *changed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), review::kSharedFolderChanged);
  }

  // The pending plan keeps both groups but removes the completed `one`, so g1 holds only `two`.
  auto pending = review::pending_plan(c, full);
  ASSERT_TRUE(pending) << pending.error();
  ASSERT_EQ(pending->groups.size(), 2u);
  const std::vector<execution::MoveItem> only_two{{two, {}}};
  EXPECT_EQ(pending->groups[0].items, only_two);
  const auto rest = build(*pending);
  EXPECT_TRUE(rest.conflicts.empty()) << "Trip exists, made by this review's batch: "
                                      << common::json::write(common::json::to_value(rest.conflicts));
  // Only the pending files are moved: `two` into the existing Trip, then `three` into Home.
  ASSERT_EQ(rest.operations.size(), 2u);
  EXPECT_EQ(rest.operations[0].destination, trip + "/two.jpg");

  // Freezing the full plan with the rest preview splits the items into completed and pending ones.
  auto frozen = move_batches::freeze(f.project, full, rest, items);
  ASSERT_TRUE(frozen) << frozen.error();
  EXPECT_EQ(frozen->metadata.completed_item_ids, std::vector<std::string>{one});
  EXPECT_EQ(frozen->metadata.pending_item_ids, (std::vector<std::string>{two, three}));
  auto blueprint = move_batches::load(c, frozen->metadata.blueprint_id);
  ASSERT_TRUE(blueprint) << blueprint.error();
  const auto& whole = blueprint->execution;
  ASSERT_EQ(whole.operations.size(), 3u);
  // The operation of `one` from the first blueprint is appended last, and every ordinal is
  // renumbered to match its index.
  EXPECT_EQ(whole.operations[2].itemId, one) << "the moved photo's operation is folded in last";
  for (size_t i = 0; i < whole.operations.size(); ++i) EXPECT_EQ(whole.operations[i].ordinal, i);
  EXPECT_EQ(whole.logicalItems, 3u);
  ASSERT_EQ(whole.previewGroups.size(), 2u);
  // g1 spans the operation of `two` (0) and the folded-in operation of `one` (2).
  EXPECT_EQ(whole.previewGroups[0].operationOrdinals, (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(whole.directories, (std::vector<std::string>{f.output(), home, trip}))
      << "this preview's Home, then the first blueprint's folders, once each, parents first";
  auto binding = common::json::from_text<move_batches::Binding>(
      scan_test::one(c, "SELECT binding_json FROM move_batch_bindings WHERE execution_id=?1", {rest.id}));
  ASSERT_TRUE(binding) << binding.error();
  const move_batches::DirectoryPair owned_trip{trip, *platform::filesystem::identity(trip)};
  EXPECT_TRUE(std::ranges::find(binding->inherited_directories, owned_trip) != binding->inherited_directories.end())
      << "the batch relies on the Trip folder the first batch made";

  // Once the first batch is undone, the edit is free again.
  undo_batch();
  // Once the batch is undone, the swapped plan is accepted again.
  EXPECT_TRUE(review::pending_plan(c, elsewhere));
}

}  // namespace

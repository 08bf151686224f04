// Replaying placements and structural edits, and the quality overrides that
// the same edit list feeds.
#include "grouping/placements.hpp"

#include <gtest/gtest.h>

#include "quality/overrides.hpp"

namespace {

using grouping::Adjustment;
using grouping::Segment;
namespace adj = grouping::adjustment;
using Moves = std::unordered_map<std::string, std::string>;
using Ids = std::unordered_set<std::string>;

// Builds items that carry only an id; every other field keeps its default. This is enough for
// placement resolution, which the cases below check only by id.
std::vector<grouping::Item> items_named(std::initializer_list<const char*> ids) {
  std::vector<grouping::Item> out;
  for (const char* id : ids) {
    grouping::Item i;
    i.id = id;
    out.push_back(i);
  }
  return out;
}

// One row of the table below: the edits to replay and the four sets that resolve should yield,
// with the name printed on failure.
struct PlacementCase {
  const char* name;
  std::vector<Adjustment> edits;
  Moves moves;
  Ids random, deleted, starts;
};

// Each case replays its edits over the four known ids x, y, z and w, and compares all four
// resolved sets with the expected ones. The cases show that moves resolve through chains to their
// end and are dropped when they hit a cycle, themselves, an unknown id or an item deleted by any
// edit. A later edit on the same id replaces an earlier one. Unknown ids still count for random
// and deleted but not for starts, and structural, rename and quality edits leave every set empty.
TEST(GroupingPlacements, ReplayedInOrder) {
  const auto items = items_named({"x", "y", "z", "w"});
  const PlacementCase cases[] = {
      {"random then restore", {{adj::SendToRandom{"x"}}, {adj::Restore{"x"}}}, {}, {}, {}, {}},
      {"restore then deleted", {{adj::Restore{"x"}}, {adj::SendToDeleted{"x"}}}, {}, {}, {"x"}, {}},
      {"move then deleted", {{adj::MoveToGroup{"x", "y"}}, {adj::SendToDeleted{"x"}}}, {}, {}, {"x"}, {}},
      {"move onto a later deleted target is dropped",
       {{adj::MoveToGroup{"x", "y"}}, {adj::SendToDeleted{"y"}}}, {}, {}, {"y"}, {}},
      {"a chain resolves to its end", {{adj::MoveToGroup{"x", "y"}}, {adj::MoveToGroup{"y", "z"}}},
       {{"x", "z"}, {"y", "z"}}, {}, {}, {}},
      {"a chain into a deleted item drops every move",
       {{adj::MoveToGroup{"x", "y"}}, {adj::MoveToGroup{"y", "z"}}, {adj::SendToDeleted{"z"}}}, {}, {}, {"z"}, {}},
      {"a two-cycle drops both", {{adj::MoveToGroup{"x", "y"}}, {adj::MoveToGroup{"y", "x"}}}, {}, {}, {}, {}},
      {"a three-cycle drops all three",
       {{adj::MoveToGroup{"x", "y"}}, {adj::MoveToGroup{"y", "z"}}, {adj::MoveToGroup{"z", "x"}}}, {}, {}, {}, {}},
      {"a chain into a cycle is dropped",
       {{adj::MoveToGroup{"w", "x"}}, {adj::MoveToGroup{"x", "y"}}, {adj::MoveToGroup{"y", "x"}}}, {}, {}, {}, {}},
      {"a move onto itself is dropped", {{adj::MoveToGroup{"x", "x"}}}, {}, {}, {}, {}},
      {"a move onto an unknown id is dropped", {{adj::MoveToGroup{"x", "nobody"}}}, {}, {}, {}, {}},
      {"a chain through an unknown id is dropped",
       {{adj::MoveToGroup{"x", "nobody"}}, {adj::MoveToGroup{"y", "x"}}}, {}, {}, {}, {}},
      {"a start of an unknown id is dropped", {{adj::StartGroup{"nobody"}}, {adj::StartGroup{"w"}}}, {}, {}, {}, {"w"}},
      {"random and deleted keep unknown ids",
       {{adj::SendToRandom{"nobody"}}, {adj::SendToDeleted{"ghost"}}}, {}, {"nobody"}, {"ghost"}, {}},
      {"a move onto a random item follows it",
       {{adj::SendToRandom{"y"}}, {adj::MoveToGroup{"x", "y"}}}, {{"x", "y"}}, {"y"}, {}, {}},
      {"a move onto a group start stays", {{adj::StartGroup{"y"}}, {adj::MoveToGroup{"x", "y"}}, {adj::MoveToGroup{"z", "x"}}},
       {{"x", "y"}, {"z", "y"}}, {}, {}, {"y"}},
      {"a start replaced by a move", {{adj::StartGroup{"x"}}, {adj::MoveToGroup{"x", "y"}}}, {{"x", "y"}}, {}, {}, {}},
      {"the latest move wins", {{adj::MoveToGroup{"x", "y"}}, {adj::MoveToGroup{"x", "z"}}}, {{"x", "z"}}, {}, {}, {}},
      {"structural, rename and quality edits are passed over",
       {{adj::SplitBefore{"x"}}, {adj::Combine{"x", "y"}}, {adj::Rename{"x", "n"}}, {adj::KeepPhoto{"x"}},
        {adj::SetAsidePhoto{"y"}}},
       {}, {}, {}, {}},
  };
  // Each field is compared on its own, so a failure shows which set differs and which case it came
  // from.
  for (const auto& c : cases) {
    const auto p = grouping::placements::resolve(items, c.edits);
    EXPECT_EQ(p.moves, c.moves) << c.name;
    EXPECT_EQ(p.random, c.random) << c.name;
    EXPECT_EQ(p.deleted, c.deleted) << c.name;
    EXPECT_EQ(p.starts, c.starts) << c.name;
  }
}

// An item counts as adjusted if any placement edit names it, whether a move, random, deleted or
// start. A quality edit such as KeepPhoto on "e" does not count, and neither does an id absent
// from both the items and the edits.
TEST(GroupingPlacements, Adjusted) {
  const auto items = items_named({"a", "b", "c", "d", "e"});
  const std::vector<Adjustment> edits{{adj::MoveToGroup{"a", "b"}}, {adj::SendToRandom{"c"}},
                                      {adj::SendToDeleted{"d"}},   {adj::StartGroup{"b"}},
                                      {adj::KeepPhoto{"e"}}};
  const auto p = grouping::placements::resolve(items, edits);
  for (const char* id : {"a", "b", "c", "d"}) EXPECT_TRUE(p.adjusted(id)) << id;
  EXPECT_FALSE(p.adjusted("e"));
  EXPECT_FALSE(p.adjusted("nobody"));
}

// Five segments over 12 entries; item "pN" sits at position N.
const std::vector<Segment> kFive{{0, 2, false}, {2, 5, false}, {5, 7, true}, {7, 10, false}, {10, 12, false}};

// Maps "p0" to 0, "p1" to 1, and so on up to "p(n-1)", matching the positions that kFive's comment
// describes.
grouping::PositionIndex positions(size_t n) {
  grouping::PositionIndex index;
  for (size_t i = 0; i < n; ++i) index["p" + std::to_string(i)] = i;
  return index;
}

// The segments are half-open ranges of positions with a trip flag. A split before pN cuts the
// segment holding N unless N already starts one, as p2 does. A combine of two ids, in either
// order, merges every segment from the first one's to the last one's. For example, p3 and p11 join
// positions 2 to 12 and take the trip flag from the segment at 5 to 7. Ids missing from the index
// and edits of other kinds leave the segments unchanged.
TEST(GroupingStructuralEdits, SplitsAndCombinesReplayed) {
  const auto index = positions(12);
  struct Case {
    const char* name;
    std::vector<Adjustment> edits;
    std::vector<Segment> expected;
  } const cases[] = {
      {"split at the first item of a segment", {{adj::SplitBefore{"p2"}}}, kFive},
      {"split at an item not in the dated list", {{adj::SplitBefore{"undated"}}}, kFive},
      {"split at the third of five",
       {{adj::SplitBefore{"p4"}}},
       {{0, 2, false}, {2, 4, false}, {4, 5, false}, {5, 7, true}, {7, 10, false}, {10, 12, false}}},
      {"split keeps the trip flag",
       {{adj::SplitBefore{"p6"}}},
       {{0, 2, false}, {2, 5, false}, {5, 6, true}, {6, 7, true}, {7, 10, false}, {10, 12, false}}},
      {"combine inside one segment", {{adj::Combine{"p7", "p9"}}}, kFive},
      {"combine second to fifth", {{adj::Combine{"p3", "p11"}}}, {{0, 2, false}, {2, 12, true}}},
      {"combine in reverse order", {{adj::Combine{"p11", "p3"}}}, {{0, 2, false}, {2, 12, true}}},
      {"combine of two events", {{adj::Combine{"p0", "p4"}}}, {{0, 5, false}, {5, 7, true}, {7, 10, false}, {10, 12, false}}},
      {"combine with an unknown item", {{adj::Combine{"p0", "ghost"}}}, kFive},
      {"combine then split inside it",
       {{adj::Combine{"p3", "p9"}}, {adj::SplitBefore{"p6"}}},
       {{0, 2, false}, {2, 6, true}, {6, 10, true}, {10, 12, false}}},
      {"split then combine across the cut",
       {{adj::SplitBefore{"p8"}}, {adj::Combine{"p7", "p9"}}},
       kFive},
      {"other kinds change nothing",
       {{adj::SendToRandom{"p3"}}, {adj::MoveToGroup{"p1", "p4"}}, {adj::Rename{"p2", "x"}}, {adj::Restore{"p5"}}},
       kFive},
  };
  // Every case starts again from kFive, so the edits of one case never carry over into the next.
  for (const auto& c : cases) EXPECT_EQ(grouping::adjustments::apply(kFive, c.edits, index), c.expected) << c.name;
}

// Only KeepPhoto, SetAsidePhoto and Restore shape the result. Restore on "b" removes its earlier
// set-aside, and b's last set-aside is then appended at the end. Both of a's entries stay, in the
// order they were given. Restore on an id with no override, SendToRandom and SplitBefore add
// nothing.
TEST(QualityOverrides, ReplayedFromTheEditList) {
  using Kind = quality::apply::QualityOverride::Kind;
  const std::vector<Adjustment> edits{
      {adj::KeepPhoto{"a"}},     {adj::SetAsidePhoto{"b"}}, {adj::SetAsidePhoto{"a"}}, {adj::SendToRandom{"b"}},
      {adj::Restore{"b"}},       {adj::KeepPhoto{"c"}},     {adj::Restore{"nobody"}},  {adj::SplitBefore{"c"}},
      {adj::SetAsidePhoto{"b"}},
  };
  const auto overrides = quality::grouping::overrides_from_adjustments(edits);
  const std::vector<quality::apply::QualityOverride> expected{
      {Kind::Keep, "a"}, {Kind::SetAside, "a"}, {Kind::Keep, "c"}, {Kind::SetAside, "b"}};
  EXPECT_EQ(overrides, expected);
  EXPECT_TRUE(quality::grouping::overrides_from_adjustments({}).empty());
}

}  // namespace

// The RAW export of a review reads the review's own derived plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "raw_export/candidates.hpp"
#include "review_support.hpp"
#include "sort_session/plan.hpp"

namespace {

using review_test::Review;

// The pair's two files share asset_group "pair", and the plan lists that group as the single item
// id "pair", which is how the group is found further down.
TEST(SortSessionPlan, TheRawExportOverviewCountsTheRawFilesOfTheReviewsGroups) {
  Review r;
  auto session = r.choose();
  // two_events adds a1 to a4 between 10:00 and 10:15, so the pair taken at 10:02 falls inside that
  // first event's time span.
  r.two_events(session.root_id);
  {
    auto c = r.conn();
    test_support::Inventory inventory(c);
    // A RAW+JPEG pair in the first event, one item of the plan.
    for (const auto& [id, path, kind, role] :
         std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
             {"p1", "pair.JPG", "PHOTO", "PRIMARY"}, {"p1-raw", "pair.NEF", "RAW", "RAW"}})
      inventory.add(session.root_id, {.id = id,
                                      .relative_path = path,
                                      .media_kind = kind,
                                      .times = {{"EXIF_ORIGINAL", "2021:07:04 10:02:00"}},
                                      .asset_group = "pair",
                                      .role = role});
  }
  auto plan = sort_session::groups(r.project);
  ASSERT_TRUE(plan) << plan.error();
  auto overview = raw_export::overview::get(r.project);
  ASSERT_TRUE(overview) << overview.error();
  // Only the NEF file counts, so rawCount is 1 even though the pair holds two files.
  EXPECT_EQ(overview->rawCount, 1u);
  ASSERT_EQ(overview->groups.size(), 1u);
  // The group is looked up by the item id "pair" rather than by index, so the check does not
  // depend on the order of the plan's groups.
  const auto pair_group = std::ranges::find_if(plan->groups, [](const grouping::Group& g) {
    return std::ranges::find(g.item_ids, "pair") != g.item_ids.end();
  });
  ASSERT_NE(pair_group, plan->groups.end());
  // The overview's group id must equal the id that sort_session::groups derived, which ties the
  // export to the review's own plan.
  EXPECT_EQ(overview->groups[0].groupId, pair_group->id);
}

}  // namespace

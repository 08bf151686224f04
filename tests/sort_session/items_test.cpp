// Pages of a group's items and the marks of the user's edits.
#include <gtest/gtest.h>

#include <map>

#include "review_support.hpp"
#include "sort_session/edit_list.hpp"
#include "sort_session/items.hpp"
#include "sort_session/plan.hpp"

namespace {

using review_test::Review;
namespace adj = grouping::adjustment;

class Pages : public ::testing::Test {
 protected:
  Review r;
  sort_session::Session session = r.choose();
  common::sqlite::Connection c = r.conn();

  void SetUp() override {
    r.two_events(session.root_id);
    r.photos(session.root_id, {{"u1", ""}});
  }
  const grouping::Group& group_of(const grouping::GroupPlan& plan, const std::string& item) {
    for (const auto* list : {&plan.groups, &plan.special})
      for (const auto& g : *list)
        if (std::find(g.item_ids.begin(), g.item_ids.end(), item) != g.item_ids.end()) return g;
    static const grouping::Group none;
    return none;
  }
  // "id:assigned:adjusted" of each item of the page.
  std::vector<std::string> marks(const sort_session::ItemPage& page) {
    std::vector<std::string> out;
    for (const auto& i : page.items)
      out.push_back(i.id + ":" + (i.assigned ? "1" : "0") + ":" + (i.adjusted ? "1" : "0"));
    return out;
  }
};

TEST_F(Pages, PageSizesOffsetsAndUnknownGroups) {
  auto plan = sort_session::groups(r.project);
  ASSERT_TRUE(plan) << plan.error();
  const std::string a = group_of(*plan, "a1").id;
  for (uint64_t limit : {0u, 501u}) {
    auto refused = sort_session::group_items(r.project, "no such group", 0, limit);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sort_session::kPageSize);
  }
  auto page = sort_session::group_items(r.project, a, 1, 2);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->total, 4u);
  EXPECT_EQ(page->offset, 1u);
  EXPECT_EQ(marks(*page), (std::vector<std::string>{"a2:0:0", "a3:0:0"}));
  EXPECT_EQ(common::json::write(common::json::parse(page->body()).value()), page->body());
  EXPECT_TRUE(page->body().starts_with(R"({"items":[{"id":"a2")"));
  EXPECT_TRUE(page->body().ends_with(R"(],"total":4,"offset":1})"));

  auto whole = sort_session::group_items(r.project, a, 0, 500);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->items.size(), 4u);
  auto past = sort_session::group_items(r.project, a, 4, 1);
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->items.empty());
  EXPECT_EQ(past->total, 4u);
  EXPECT_EQ(past->offset, 4u);

  // The no-date folder pages like any other; "duplicates" is no plan group.
  const auto& no_date = group_of(*plan, "u1");
  EXPECT_EQ(no_date.kind, grouping::GroupKind::NoDate);
  auto undated = sort_session::group_items(r.project, no_date.id, 0, 10);
  ASSERT_TRUE(undated) << undated.error();
  EXPECT_EQ(marks(*undated), (std::vector<std::string>{"u1:0:0"}));
  for (const char* gone : {"duplicates", "no such group"}) {
    auto missing = sort_session::group_items(r.project, gone, 0, 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), sort_session::kGroupChanged);
  }
}

TEST_F(Pages, MarksOfMovedAndOverriddenItems) {
  auto plan = sort_session::groups(r.project);
  ASSERT_TRUE(plan);
  const std::string b_anchor = group_of(*plan, "b1").anchor_item_id;
  for (const grouping::Adjustment& e : std::vector<grouping::Adjustment>{
           {adj::MoveToGroup{"a4", b_anchor}},  // moved into the b group
           {adj::KeepPhoto{"b2"}},              // only a quality decision
           {adj::SetAsidePhoto{"b3"}},
           {adj::Restore{"b3"}},                // cleared again
           {adj::SendToDeleted{"a3"}},
           {adj::MoveToGroup{"a2", "a3"}},      // into a deleted item: dropped
       })
    ASSERT_TRUE(sort_session::append(c, session.id, e));
  auto after = sort_session::groups(r.project);
  ASSERT_TRUE(after);
  const auto& b = group_of(*after, "b1");
  auto page = sort_session::group_items(r.project, b.id, 0, 10);
  ASSERT_TRUE(page) << page.error();
  auto m = marks(*page);
  std::sort(m.begin(), m.end());
  EXPECT_EQ(m, (std::vector<std::string>{"a4:1:1", "b1:0:0", "b2:0:1", "b3:0:0"}));
  auto a = sort_session::group_items(r.project, group_of(*after, "a2").id, 0, 10);
  ASSERT_TRUE(a);
  EXPECT_EQ(marks(*a), (std::vector<std::string>{"a1:0:0", "a2:0:0"}));
}

// A video stamped in UTC is grouped at its camera's local time; its page
// carries the offset that put it there, so the page shows it on that day.
// Local times keep the offset their file recorded, or none.
TEST_F(Pages, UtcTimesCarryTheOffsetTheyWereGroupedBy) {
  test_support::Inventory inventory(c);
  const auto phone = [&](const std::string& id, const std::string& source, const std::string& time) {
    const bool video = source.starts_with("QUICKTIME");
    inventory.add(session.root_id, {.id = id,
                                    .relative_path = id + (video ? ".mp4" : ".jpg"),
                                    .media_kind = video ? "VIDEO" : "PHOTO",
                                    .make = "Apple",
                                    .model = "iPhone 13",
                                    .times = {{source, time}}});
  };
  phone("t1", "EXIF_ORIGINAL", "2024:03:10 08:00:00+09:00");
  phone("t2", "EXIF_ORIGINAL", "2024:03:10 08:10:00+09:00");
  phone("t3", "QUICKTIME_CREATED", "2024-03-09T23:30:00Z");  // 08:30 in Tokyo, a day earlier in UTC
  phone("t4", "EXIF_ORIGINAL", "2024:03:10 09:00:00+09:00");

  auto plan = sort_session::groups(r.project);
  ASSERT_TRUE(plan) << plan.error();
  const grouping::Group& tokyo = group_of(*plan, "t3");
  EXPECT_EQ(tokyo.item_ids, (std::vector<std::string>{"t1", "t2", "t3", "t4"}));
  auto page = sort_session::group_items(r.project, tokyo.id, 0, 10);
  ASSERT_TRUE(page) << page.error();
  const auto body = common::json::parse(page->body());
  ASSERT_TRUE(body);
  std::map<std::string, std::string> times;
  for (const auto& item : (*body)["items"]) times[item["id"].get<std::string>()] = common::json::write(item["time"]);
  EXPECT_EQ(times["t3"], R"({"kind":"utc","time":"2024-03-09T23:30:00","offset_minutes":540})");
  EXPECT_EQ(times["t1"], R"({"kind":"local","time":"2024-03-10T08:00:00","offset_minutes":540})");

  auto a = sort_session::group_items(r.project, group_of(*plan, "a1").id, 0, 1);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->items.size(), 1u);
  EXPECT_EQ(common::json::to_text(*a->items[0].time),
            R"({"kind":"local","time":"2021-07-04T10:00:00","offset_minutes":null})");
}

// With photo checks on, a page is derived without counting how much evidence
// is usable (that count reads every photo's file): the groups, their items
// and the offsets come out as the whole review's, edit after edit, and each
// page shows the edits committed before it.
TEST(PagesWithPhotoChecks, AnswerAsTheWholeReviewAfterEveryEdit) {
  Review r;
  const sort_session::Session session = r.choose(true);
  r.two_events(session.root_id);
  auto c = r.conn();
  namespace plan = sort_session::plan;

  auto page_of = [&](const grouping::GroupPlan& whole, const std::string& item) {
    for (const auto* list : {&whole.groups, &whole.special})
      for (const auto& g : *list)
        if (std::find(g.item_ids.begin(), g.item_ids.end(), item) != g.item_ids.end()) {
          auto page = sort_session::group_items(r.project, g.id, 0, 500);
          EXPECT_TRUE(page) << page.error();
          return page ? page->body() : std::string();
        }
    return std::string();
  };
  std::vector<std::string> pages;
  for (const grouping::Adjustment& edit : std::vector<grouping::Adjustment>{
           {adj::KeepPhoto{"b1"}},  // stands for "no edit yet": a no-op decision
           {adj::SetAsidePhoto{"a2"}},
           {adj::MoveToGroup{"a4", "b1"}},
           {adj::Restore{"a2"}},
       }) {
    ASSERT_TRUE(sort_session::append(c, session.id, edit));
    auto whole = plan::derive(r.project);
    ASSERT_TRUE(whole) << whole.error();
    auto members = plan::derive(r.project, plan::Scope::Members);
    ASSERT_TRUE(members) << members.error();
    // None of the photos' files is there: the whole review counts them
    // skipped, the page's derivation does not look.
    ASSERT_TRUE(whole->plan.quality);
    EXPECT_EQ((*whole->plan.quality)["coverage"]["skipped"], 7);
    for (const char* part : {"groups", "special"})
      EXPECT_EQ(common::json::write(members->plan.to_json()[part]), common::json::write(whole->plan.to_json()[part]));
    EXPECT_EQ(members->plan.utc_offsets, whole->plan.utc_offsets);
    EXPECT_EQ(common::json::to_text(members->source.items), common::json::to_text(whole->source.items));

    std::string shown;
    for (const char* item : {"a1", "a2", "a4", "b1"}) shown += page_of(whole->plan, item) + "\n";
    pages.push_back(shown);
  }
  // Each edit changed what the pages show; none answered as before it.
  for (size_t i = 1; i < pages.size(); ++i) EXPECT_NE(pages[i], pages[i - 1]) << "after edit " << i;
}

}  // namespace

// A review with groups of every kind for the tests of the edits: the real
// project database, its rows written the way a scan writes them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "grouping/adjustments.hpp"
#include "review_support.hpp"
#include "sort_session/edit_list.hpp"
#include "sort_session/plan.hpp"

namespace review_test {

// Three events (a1 to a6, b1 to b3, c1 to c3), one photo alone on a day (r1,
// Random photos), one without a date (n1), a screenshot (s1) and a WhatsApp
// photo (w1).
class EditedReview : public ::testing::Test {
 protected:
  Review r;
  sort_session::Session session = r.choose();
  common::sqlite::Connection c = r.conn();

  void SetUp() override {
    r.two_events(session.root_id);
    r.photos(session.root_id, {{"a5", "2021:07:04 10:20:00"},
                               {"a6", "2021:07:04 10:25:00"},
                               {"c1", "2023:03:03 12:00:00"},
                               {"c2", "2023:03:03 12:01:00"},
                               {"c3", "2023:03:03 12:02:00"},
                               {"r1", "2020:02:02 12:00:00"},
                               {"n1", ""}});
    test_support::Inventory inventory(c);
    inventory.add(session.root_id, {.id = "s1", .relative_path = "Screenshot_1.png", .content_category = "SCREENSHOT",
                                    .times = {{"EXIF_ORIGINAL", "2021:07:04 10:20:00"}}});
    inventory.add(session.root_id, {.id = "w1", .relative_path = "WhatsApp Images/IMG-20210704-WA0001.jpg",
                                    .times = {{"EXIF_ORIGINAL", "2021:07:04 10:25:00"}}});
    ASSERT_TRUE(c.execute("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES('p','p','{}','PREVIEW')"));
  }

  grouping::GroupPlan plan() {
    auto p = sort_session::groups(r.project);
    EXPECT_TRUE(p) << (p ? "" : p.error());
    return p ? std::move(*p) : grouping::GroupPlan{};
  }
  // The group (ordinary or special) that holds the item.
  static grouping::Group group_of(const grouping::GroupPlan& plan, const std::string& item) {
    for (const auto* list : {&plan.groups, &plan.special})
      for (const auto& g : *list)
        if (std::ranges::find(g.item_ids, item) != g.item_ids.end()) return g;
    return {};
  }
  std::string id_of(const std::string& item) { return group_of(plan(), item).id; }
  // "kind:items|kind:items…" of the ordinary groups, then the special ones.
  static std::string layout(const grouping::GroupPlan& plan) {
    std::string out;
    for (const auto* list : {&plan.groups, &plan.special})
      for (const auto& g : *list) {
        out += out.empty() ? "" : "|";
        out += std::string(grouping::kGroupKindWords[static_cast<size_t>(g.kind)]) + ":";
        for (size_t i = 0; i < g.item_ids.size(); ++i) out += (i ? "," : "") + g.item_ids[i];
      }
    return out;
  }
  std::string edit_list() { return grouping::adjustments_text(*sort_session::adjustments(c, session.id)); }
  std::string depth(const char* table) {
    return one(c, std::string("SELECT count(*) FROM ") + table + " WHERE session_id=?1", {session.id});
  }
  std::string preview() { return one(c, "SELECT status FROM execution_snapshots WHERE id='p'"); }
};

// A refusal leaves the edit list, the undo history and the move preview as
// they were.
#define EXPECT_UNTOUCHED(list, undo)                 \
  do {                                               \
    EXPECT_EQ(edit_list(), list);                    \
    EXPECT_EQ(depth("sort_edit_history"), undo);     \
    EXPECT_EQ(preview(), "PREVIEW");                 \
  } while (0)

}  // namespace review_test
